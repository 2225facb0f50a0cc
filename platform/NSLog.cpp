#include "platform/NSLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
std::string Format(const char* format, std::va_list args) {
  std::va_list sizing;
  va_copy(sizing, args);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}
}  // namespace

void NSLog(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  // Opened and closed around each message: the log is rare, and a module
  // should not keep a descriptor or the process's ident set behind its back.
  openlog("brisalto", LOG_PID, LOG_USER);
  syslog(LOG_NOTICE, "%s", message.c_str());
  closelog();
  if (message.empty() || message.back() != '\n') message += '\n';
  std::fputs(message.c_str(), stderr);
}
