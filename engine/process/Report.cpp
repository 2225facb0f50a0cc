#include "engine/process/Report.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

constexpr char kName[] = "brisalto: ";

// lead, the name, the text and end, formatted into one buffer so that the
// line reaches the stream in one write even while other threads print.
void Write(std::FILE* out, const char* lead, const char* end, const char* format, va_list args) {
  char line[4096];
  const std::size_t room = sizeof line - std::strlen(end);
  int used = std::snprintf(line, room, "%s%s", lead, kName);
  const int text = std::vsnprintf(line + used, room - static_cast<std::size_t>(used), format, args);
  used = text < 0 ? used : std::min(used + text, static_cast<int>(room) - 1);
  std::memcpy(line + used, end, std::strlen(end) + 1);
  (void)std::fputs(line, out);
}

}  // namespace

void ReportTo(std::FILE* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(out, "", "\n", format, args);
  va_end(args);
}

void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(stderr, "", "\n", format, args);
  va_end(args);
}

void ReportError(const Error& error) { Report("%s", error.message().c_str()); }

void ReportProgress(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(stderr, "\r", "", format, args);
  va_end(args);
}

void ClearProgress() { (void)std::fputs("\r\033[K", stderr); }
