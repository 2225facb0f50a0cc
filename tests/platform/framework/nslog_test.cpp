// The system log: the message reaches standard error with a line end, and
// syslog's socket with the "brisalto" ident at user.notice (a socket the
// test owns in a /dev of its own).
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/framework/foundation/NSLog.h"
#include "tests/platform/framework/PictureFiles.h"

namespace {
TEST(NSLogTest, EchoesTheFormattedMessageOnStandardErrorWithOneLineEnd) {
  StderrCapture capture;
  NSLog("can't %s %d", "count", 3);
  NSLog("already ended\n");
  EXPECT_EQ(capture.finish(), "can't count 3\nalready ended\n");
}

bool WriteFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return !out.fail();
}

// The child's side of PrivateLogSocket: a user and mount namespace of its own
// (or only a mount namespace, for root where user namespaces are off), a
// tmpfs on /dev, and /dev/log bound there. Returns why not, or "".
std::string OwnDevLog(int* socketFd) {
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
    // Be root inside, as the caller's own user outside: files can be made.
    if (!WriteFile("/proc/self/setgroups", "deny") ||
        !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into its namespace";
    }
  } else if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return "neither a user namespace nor a mount namespace can be had here";
  }
  if (mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
    return std::string("cannot mount a /dev of its own: ") + std::strerror(errno);
  }
  *socketFd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (bind(*socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::string("cannot bind /dev/log: ") + std::strerror(errno);
  }
  return "";
}

// What the stand-in daemon received, or why it could not run.
struct LogDatagram {
  std::string text;
  std::string unavailable;  // why the child had no /dev of its own; empty if it had
};

// Stands in for the syslog daemon, whoever runs the test and whether or not
// a daemon runs here: in a child with a /dev of its own, binds /dev/log,
// runs log() and returns the one datagram it received. The child sends a
// tag byte ('d' datagram, 'u' unavailable) and the text.
LogDatagram PrivateLogSocket(void (*log)()) {
  int channel[2];
  if (pipe(channel) != 0) return {{}, "no pipe"};
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    int fd = -1;
    std::string message = OwnDevLog(&fd);
    if (message.empty()) {
      log();
      char buffer[1024];
      const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      message = "d" + (n > 0 ? std::string(buffer, n) : std::string());
    } else {
      message = "u" + message;
    }
    (void)!write(channel[1], message.data(), message.size());
    _exit(0);
  }
  close(channel[1]);
  std::string received;
  char buffer[1024];
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  if (received.starts_with('d')) return {received.substr(1), {}};
  return {{}, received.starts_with('u') ? received.substr(1) : "the child sent nothing"};
}

TEST(NSLogTest, WritesToSyslogAsBrisaltoAtUserNotice) {
  const LogDatagram datagram = PrivateLogSocket([] {
    StderrCapture quiet;
    NSLog("can't GraphicsImportSetBoundsRect");
  });
  if (!datagram.unavailable.empty()) {
    GTEST_SKIP() << "needs a /dev/log of its own: " << datagram.unavailable;
  }
  const std::string& text = datagram.text;
  EXPECT_EQ(text.rfind("<13>", 0), 0u) << text;  // LOG_USER | LOG_NOTICE
  EXPECT_NE(text.find(" brisalto["), std::string::npos) << text;
  EXPECT_NE(text.find("]: can't GraphicsImportSetBoundsRect"), std::string::npos) << text;
}
}  // namespace
