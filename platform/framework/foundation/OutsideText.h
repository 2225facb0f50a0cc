// Text from outside the program (paths, arguments, file contents, the
// environment) as it appears in a one-line message: control characters and
// bytes that are no UTF-8 escaped as \xNN, the characters that reorder or
// break a line (bidirectional controls, line separators) as \u{NNNN}, and
// cut to a length a terminal line can show. Every message of the platform
// and the engine that shows such text shows it through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// At most this many bytes of the text are shown; a longer one ends in "...".
inline constexpr std::size_t kMaxQuotedBytes = 256;

// 'text', escaped and cut: a name or a path within a message.
std::string Quoted(std::string_view text);
// The same without the quotes, for a library's own message that may carry
// outside text (GLib's parse errors, dlerror's).
std::string Escaped(std::string_view text);
