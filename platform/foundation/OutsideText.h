// Text from outside the program (paths, arguments, file contents, the
// environment) as it appears in a one-line message: quoted, control bytes
// escaped as \xNN, and cut to a length a terminal line can show.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// At most this many bytes of the text are shown; a longer one ends in "...".
inline constexpr std::size_t kMaxQuotedBytes = 256;

// 'text', escaped and cut.
std::string Quoted(std::string_view text);
