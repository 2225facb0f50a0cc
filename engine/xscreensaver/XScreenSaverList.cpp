#include "engine/xscreensaver/XScreenSaverList.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/framework/foundation/OutsideText.h"

namespace {

// Where XScreenSaver's own writer puts things, so that an added line looks
// like the ones it wrote: the command, the " \n\" ending an entry, and the
// " \" after "programs:".
constexpr std::size_t kTabWidth = 8;
constexpr std::size_t kCommandColumn = 32;
constexpr std::size_t kSeparatorColumn = 75;
constexpr std::size_t kFirstLineColumn = 77;

// The settings XScreenSaver 6's own writer puts in ~/.xscreensaver. A file
// with settings but none of these is someone else's (a password file, YAML),
// whatever its lines look like.
// clang-format off
constexpr std::array<std::string_view, 36> kOwnSettings = {
    "timeout", "cycle", "lock", "locktimeout", "passwdtimeout", "visualid", "installcolormap",
    "verbose", "splash", "splashduration", "democommand", "nice", "fade", "unfade", "fadeseconds",
    "ignoreuninstalledprograms", "dpmsenabled", "dpmsquickoff", "dpmsstandby", "dpmssuspend",
    "dpmsoff", "grabdesktopimages", "grabvideoframes", "chooserandomimages", "imagedirectory",
    "mode", "selected", "textmode", "textliteral", "textfile", "textprogram", "texturl",
    "dialogtheme", "settingsgeom", "programs", "pointerhysteresis"};
// clang-format on

// ~/.xscreensaver, or the app-defaults file (X resource syntax, lenient).
enum class Dialect { UserSettings, AppDefaults };

// One setting as XScreenSaver's reader sees it: physical lines joined where
// one ends in a backslash, then the escapes undone.
struct LineSpan {
  std::size_t begin = 0;
  std::size_t end = 0;  // its newline, or the end of the text
};
struct Setting {
  std::vector<LineSpan> lines;  // its physical lines
  std::string key;              // before the ':', leading blanks stripped
  std::string value;            // after the ':', not stripped
};

std::string_view Strip(std::string_view text, std::string_view blanks = " \t\r\n") {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower;
}

// "\n", "\r", "\t" and "\X" for any other X, as XScreenSaver undoes them.
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (++i < text.size()) {
      const char c = text[i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
  }
  return out;
}

// The logical line at `at` (moved past it): a physical line ending in a
// backslash (and longer than the backslash alone) goes on to the next, the
// backslash-newline taken out. Where its physical lines are goes into lines.
std::string NextLine(std::string_view text, std::size_t& at, std::vector<LineSpan>& lines) {
  std::string joined;
  for (bool more = true; more;) {
    const std::size_t newline = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, newline - at);
    lines.push_back({at, newline});
    at = newline + 1;
    more = newline < text.size() && line.size() >= 2 && line.ends_with('\\');
    joined += more ? line.substr(0, line.size() - 1) : line;
    more = more && at < text.size();
  }
  return joined;
}

// Every setting of the file; comments and blank lines left out.
Result<std::vector<Setting>> ReadSettings(std::string_view text, Dialect dialect) {
  if (text.find('\0') != std::string_view::npos) {
    return Error("it has a NUL byte, so it is not a settings file");
  }
  if (dialect == Dialect::UserSettings && text.find('\r') != std::string_view::npos) {
    return Error("it has carriage returns (DOS line ends), which XScreenSaver does not read");
  }
  std::vector<Setting> settings;
  std::size_t lines = 0;  // physical lines before this setting
  for (std::size_t at = 0; at < text.size();) {
    Setting setting;
    const std::string line = Unescape(NextLine(text, at, setting.lines));
    const std::size_t number = lines + 1;
    lines += setting.lines.size();
    const std::string_view stripped = Strip(line);
    if (stripped.empty() || stripped[0] == '#' || stripped[0] == '!' || stripped[0] == ';') {
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos && dialect == Dialect::AppDefaults) continue;
    if (colon == std::string::npos) {
      return Error("line " + std::to_string(number) +
                   " is neither a setting nor a comment: " + Quoted(stripped));
    }
    const auto keyStart = static_cast<std::size_t>(stripped.data() - line.data());
    setting.key = line.substr(keyStart, colon - keyStart);
    setting.value = line.substr(colon + 1);
    settings.push_back(std::move(setting));
  }
  return settings;
}

// The user's file takes "programs" alone (any case), as XScreenSaver does;
// the app-defaults file names the resource for every program or for its class.
bool IsProgramsKey(std::string_view key, Dialect dialect) {
  if (dialect == Dialect::UserSettings) return Lowercase(key) == "programs";
  const std::string lower = Lowercase(Strip(key));
  return lower == "*programs" || lower == "xscreensaver.programs" ||
         lower == "xscreensaver*programs";
}

bool HasOwnSetting(const std::vector<Setting>& settings) {
  return std::any_of(settings.begin(), settings.end(), [](const Setting& s) {
    const std::string key = Lowercase(s.key);
    return std::find(kOwnSettings.begin(), kOwnSettings.end(), key) != kOwnSettings.end();
  });
}

const Setting* FindPrograms(const std::vector<Setting>& settings, Dialect dialect) {
  const auto found = std::find_if(settings.rbegin(), settings.rend(), [dialect](const Setting& s) {
    return IsProgramsKey(s.key, dialect);
  });
  return found == settings.rend() ? nullptr : &*found;
}

void SkipBlanks(std::string_view& text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
}

// "[-] [visual:] ["name"] command", as XScreenSaver reads one entry.
ProgramEntry ParseEntry(std::string_view text) {
  ProgramEntry entry;
  SkipBlanks(text);
  if (text.starts_with('-')) {
    entry.enabled = false;
    text.remove_prefix(1);
    SkipBlanks(text);
  }
  const std::size_t word = text.find_first_of(": \t\"");
  if (word != std::string_view::npos && text[word] == ':') {
    entry.visual = std::string(text.substr(0, word));
    text.remove_prefix(word + 1);
    SkipBlanks(text);
  }
  if (text.starts_with('"')) {
    const std::size_t close = std::min(text.find('"', 1), text.size());
    entry.name = std::string(text.substr(1, close - 1));
    text.remove_prefix(std::min(close + 1, text.size()));
    SkipBlanks(text);
  }
  entry.command = std::string(Strip(text));
  return entry;
}

std::vector<ProgramEntry> ParseEntries(std::string_view value) {
  std::vector<ProgramEntry> entries;
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t newline = std::min(value.find('\n', start), value.size());
    const std::string_view piece = value.substr(start, newline - start);
    if (!Strip(piece).empty()) entries.push_back(ParseEntry(piece));
    start = newline + 1;
  }
  return entries;
}

Result<std::vector<ProgramEntry>> ReadProgramList(std::string_view text, Dialect dialect) {
  Result<std::vector<Setting>> settings = ReadSettings(text, dialect);
  if (!settings) return settings.error();
  const Setting* programs = FindPrograms(*settings, dialect);
  return programs == nullptr ? std::vector<ProgramEntry>{} : ParseEntries(programs->value);
}

bool Lists(const std::vector<ProgramEntry>& entries, const ProgramEntry& entry) {
  const std::string name = Lowercase(ProgramName(entry));
  return std::any_of(entries.begin(), entries.end(), [&name](const ProgramEntry& listed) {
    return Lowercase(ProgramName(listed)) == name;
  });
}

// Tabs to the last tab stop before the column, then spaces, counted from the
// start of the text's last line.
void PadTo(std::string& text, std::size_t column) {
  const std::size_t newline = text.rfind('\n');
  std::size_t at = 0;
  for (std::size_t i = newline == std::string::npos ? 0 : newline + 1; i < text.size(); ++i) {
    at = text[i] == '\t' ? (at / kTabWidth + 1) * kTabWidth : at + 1;
  }
  while (at < column / kTabWidth * kTabWidth) {
    text += '\t';
    at = (at / kTabWidth + 1) * kTabWidth;
  }
  text.append(at < column ? column - at : 0, ' ');
}

// Backslashes doubled, so that the file's reader gives back the command.
std::string EscapeForFile(std::string_view command) {
  std::string escaped;
  for (const char c : command) {
    escaped += c == '\\' ? "\\\\" : std::string(1, c);
  }
  return escaped;
}

// One entry as XScreenSaver's writer lays it out.
std::string FormatEntry(const ProgramEntry& entry) {
  std::string line = entry.enabled ? "" : "-";
  if (!entry.visual.empty()) line += (entry.enabled ? "  " : " ") + entry.visual + ": ";
  if (!entry.name.empty()) line += '"' + entry.name + "\" ";
  PadTo(line, kCommandColumn);
  return line + EscapeForFile(entry.command);
}

// A whole programs setting, one entry a line.
std::string FormatProgramsSetting(const std::vector<ProgramEntry>& entries) {
  std::string text = "programs:";
  PadTo(text, kFirstLineColumn);
  text += " \\\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string line = FormatEntry(entries[i]);
    if (i + 1 < entries.size()) {
      PadTo(line, kSeparatorColumn);
      line += " \\n\\";
    }
    text += line + "\n";
  }
  return text;
}

// The existing setting with one more line after its last entry's. That line
// gains the separator (unless the value already ends in one) and a
// backslash; blank lines continuing the setting (XScreenSaver's dialog
// writes one) stay after the new line.
Result<std::string> AppendEntry(std::string_view text, const Setting& programs,
                                const ProgramEntry& entry) {
  auto last = programs.lines.rbegin();
  while (Strip(text.substr(last->begin, last->end - last->begin), " \t").empty()) {
    ++last;  // the first line has the key, so it is never blank
  }
  std::string_view body = text.substr(last->begin, last->end - last->begin);
  const bool continued = last != programs.lines.rbegin();
  if (continued) {
    body.remove_suffix(1);  // its backslash, put back below
  } else if (body.ends_with('\\')) {
    return Error("its programs setting ends in a backslash with nothing after it");
  }
  const std::string_view value =
      std::string_view(programs.value).substr(0, programs.value.find_last_not_of(" \t") + 1);
  const bool endsWithSeparator = value.ends_with('\n');
  const bool empty = Strip(value).empty();
  std::string before(body);
  if (!endsWithSeparator && !empty) {
    PadTo(before, kSeparatorColumn);
    before += " \\n";
  } else if (empty && !continued) {
    PadTo(before, kFirstLineColumn);
    before += ' ';
  }
  std::string line = FormatEntry(entry);
  if (endsWithSeparator) {
    PadTo(line, kSeparatorColumn);
    line += " \\n";
  }
  return std::string(text.substr(0, last->begin)) + before + "\\\n" + line +
         (continued ? "\\" : "") + std::string(text.substr(last->end));
}

// The user has no list of their own: theirs starts as the system's.
Result<ListEdit> StartFromDefaults(std::string text, std::optional<std::string_view> appDefaults,
                                   const ProgramEntry& entry) {
  if (!appDefaults) {
    return Error("XScreenSaver's default settings were not found, to start the list from");
  }
  Result<std::vector<ProgramEntry>> entries = ReadDefaultProgramList(*appDefaults);
  if (!entries) return entries.error();
  if (entries->empty()) {
    return Error("XScreenSaver's default settings have no list of display modes");
  }
  if (Lists(*entries, entry)) return ListEdit{std::move(text), false};
  entries->push_back(entry);
  if (text.empty()) {
    text =
        "# XScreenSaver's settings: the system's list of display modes, and Brisalto.\n"
        "# Its settings dialog fills in the rest when you change something there.\n";
  } else if (text.back() != '\n') {
    text += '\n';
  }
  return ListEdit{text + FormatProgramsSetting(*entries), true, true};
}

// The path as it is when the shell reads every byte of it as it is, else
// in single quotes.
std::string ShellQuoted(std::string_view path) {
  constexpr std::string_view kSafe =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  if (!path.empty() && path.find_first_not_of(kSafe) == std::string_view::npos) {
    return std::string(path);
  }
  std::string quoted = "'";
  for (const char c : path) {
    quoted += c == '\'' ? "'\\''" : std::string(1, c);
  }
  return quoted + "'";
}

// The command's first word as the shell reads it: quotes and backslashes
// undone, up to the first blank outside quotes.
std::string FirstShellWord(std::string_view command) {
  std::string word;
  char quote = 0;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\\' && quote != '\'' && i + 1 < command.size()) {
      word += command[++i];
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (quote == 0 && (c == ' ' || c == '\t')) {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

}  // namespace

Result<std::vector<ProgramEntry>> ReadUserProgramList(std::string_view userSettings) {
  return ReadProgramList(userSettings, Dialect::UserSettings);
}

Result<std::vector<ProgramEntry>> ReadDefaultProgramList(std::string_view appDefaults) {
  return ReadProgramList(appDefaults, Dialect::AppDefaults);
}

std::string ProgramName(const ProgramEntry& entry) {
  const std::string word = FirstShellWord(entry.command);
  const std::size_t slash = word.rfind('/');
  return slash == std::string::npos ? word : word.substr(slash + 1);
}

Result<ListEdit> AddToProgramList(std::optional<std::string_view> userSettings,
                                  std::optional<std::string_view> appDefaults,
                                  const ProgramEntry& entry) {
  if (!userSettings) return StartFromDefaults({}, appDefaults, entry);
  Result<std::vector<Setting>> settings = ReadSettings(*userSettings, Dialect::UserSettings);
  if (!settings) return settings.error();
  if (!settings->empty() && !HasOwnSetting(*settings)) {
    return Error(
        "it holds none of XScreenSaver's settings (such as timeout, mode or programs), "
        "so it is some other program's file");
  }
  const Setting* programs = FindPrograms(*settings, Dialect::UserSettings);
  if (programs == nullptr) return StartFromDefaults(std::string(*userSettings), appDefaults, entry);
  if (Lists(ParseEntries(programs->value), entry)) {
    return ListEdit{std::string(*userSettings), false};
  }
  Result<std::string> text = AppendEntry(*userSettings, *programs, entry);
  if (!text) return text.error();
  return ListEdit{std::move(*text), true};
}

Result<ProgramEntry> BrisaltoEntry(std::string_view programPath, bool foundByName) {
  ProgramEntry entry;
  entry.visual = "GL";
  if (foundByName) {
    entry.command = "brisalto --root";
    return entry;
  }
  const bool control = std::any_of(programPath.begin(), programPath.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (control) {
    return Error("the program's path " + Quoted(programPath) +
                 " cannot go on XScreenSaver's list: it has a control character");
  }
  entry.command = ShellQuoted(programPath) + " --root";
  return entry;
}
