#include "platform/framework/foundation/NSLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <string>

void NSLog(const char* format, ...) {
  // One line of the log; anything longer is cut, as syslog would cut it.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // The analyzer misses the va_start just above in C++.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) {
    return;
  }
  std::string message(buffer);
  // Opened and closed around each message: the log is rare, and a module
  // should not keep a descriptor or the process's ident set behind its back.
  openlog("brisalto", LOG_PID, LOG_USER);
  syslog(LOG_NOTICE, "%s", message.c_str());
  closelog();
  if (message.empty() || message.back() != '\n') {
    message += '\n';
  }
  (void)std::fputs(message.c_str(), stderr);
}
