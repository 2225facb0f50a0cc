// The system log: the message reaches standard error with a line end, and
// syslog's socket with the "brisalto" ident at user.notice.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/foundation/NSLog.h"
#include "tests/platform/PictureFiles.h"

namespace {
TEST(NSLogTest, EchoesTheFormattedMessageOnStandardErrorWithOneLineEnd) {
  StderrCapture capture;
  NSLog("can't %s %d", "count", 3);
  NSLog("already ended\n");
  EXPECT_EQ(capture.finish(), "can't count 3\nalready ended\n");
}

// Stands in for the syslog daemon by owning its socket, which only works
// where no daemon does.
class LogSocket {
 public:
  LogSocket() {
    _fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    _bound = access("/dev/log", F_OK) != 0 &&
             bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  LogSocket(const LogSocket&) = delete;
  LogSocket& operator=(const LogSocket&) = delete;
  ~LogSocket() {
    if (_bound) {
      unlink("/dev/log");
    }
    close(_fd);
  }
  [[nodiscard]] bool bound() const { return _bound; }
  std::string receive() {
    char buffer[1024];
    const ssize_t n = recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, n) : std::string();
  }

 private:
  int _fd = -1;
  bool _bound = false;
};

TEST(NSLogTest, WritesToSyslogAsBrisaltoAtUserNotice) {
  LogSocket log;
  if (!log.bound()) {
    GTEST_SKIP() << "a syslog daemon owns /dev/log here";
  }
  StderrCapture quiet;
  NSLog("can't GraphicsImportSetBoundsRect");
  quiet.finish();
  const std::string datagram = log.receive();
  EXPECT_EQ(datagram.rfind("<13>", 0), 0u) << datagram;  // LOG_USER | LOG_NOTICE
  EXPECT_NE(datagram.find(" brisalto["), std::string::npos) << datagram;
  EXPECT_NE(datagram.find("]: can't GraphicsImportSetBoundsRect"), std::string::npos) << datagram;
}
}  // namespace
