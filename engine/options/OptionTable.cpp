/*
 * Turns option names and their text values into fields of an OptionState, and prints --help from
 * the same rows. FindOptionRow gives the row for a name, and the row's function checks the value
 * and stores it or returns an Error. OptionRows joins the general rows with the backends' once,
 * and both the lookup and ListGroup read that joined list, so a new row reaches them together. Row
 * order matters: a kBeside row is printed on the line of the row before it.
 */
#include "engine/options/OptionTable.h"

#include "engine/options/Backends.h"
#include "engine/options/FrameFormat.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <vector>

#include "platform/framework/foundation/OutsideText.h"

namespace {

// A whole decimal (or hexadecimal) number in [low, max], or false.
bool ParseInRange(std::string_view text, int base, std::uint64_t low, std::uint64_t max,
                  std::uint64_t& out) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // from_chars skips no spaces and takes no plus sign or 0x, and it stops at the first character
  // that is no digit, so the test against end is what refuses "90x". A number too big for 64 bits
  // comes back in ec. out is left alone on failure.
  if (text.empty() || ec != std::errc{} || ptr != end || value < low || value > max) {
    return false;
  }
  out = value;
  return true;
}

bool ParsePositive(std::string_view text, int base, std::uint64_t max, std::uint64_t& out) {
  return ParseInRange(text, base, 1, max, out);
}

// WxH with each side from 1 to kMaxSide.
bool ParseSize(std::string_view text, int& width, int& height) {
  const auto cross = text.find_first_of("xX");
  std::uint64_t w = 0, h = 0;
  // The npos test has to come first: npos + 1 wraps to 0, and the height would then be read from
  // the whole text. A second cross stays in the height and fails there, so 1x2x3 is refused.
  if (cross == std::string_view::npos ||
      !ParsePositive(text.substr(0, cross), 10, Options::kMaxSide, w) ||
      !ParsePositive(text.substr(cross + 1), 10, Options::kMaxSide, h)) {
    return false;
  }
  // Stored only once both sides have passed, so a bad size leaves the earlier one whole.
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

Result<void> ApplySize(OptionState& state, std::string_view value) {
  Options& o = state.options;
  if (!ParseSize(value, o.width, o.height)) {
    return Error("bad --size " + Quoted(value) + ": expected WxH, each side 1 to " +
                 std::to_string(Options::kMaxSide));
  }
  // Marks a size that was asked for, as the default width and height cannot be told from the same
  // numbers given by hand. --geometry sets it too.
  o.sizeGiven = true;
  return {};
}

// The offsets X takes: 16-bit coordinates.
constexpr std::uint64_t kMaxOffset = 32767;

// One offset of a geometry, "+N" or "-N", taken from the front of text.
bool TakeOffset(std::string_view& text, int& offset, bool& negative) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return false;
  // The sign is kept apart from the number because -0 and +0 name different edges, which an int
  // could not tell.
  negative = text[0] == '-';
  // Counts the sign along with the digits: for "+10-20" this is 3, the number is the 2 characters
  // after the sign, and "-20" is left for the next call. A lone "+" gives 1 and an empty number,
  // which ParseInRange refuses.
  const std::size_t digits = std::min(text.find_first_not_of("0123456789", 1), text.size());
  std::uint64_t value = 0;
  if (!ParseInRange(text.substr(1, digits - 1), 10, 0, kMaxOffset, value)) return false;
  offset = static_cast<int>(value);
  text.remove_prefix(digits);
  return true;
}

// X's geometry as XParseGeometry reads it, "[=][WxH][{+-}X{+-}Y]" with one
// part at least; a negative offset counts from the right or bottom edge.
bool ParseGeometry(std::string_view text, CommandLine& o) {
  if (text.starts_with('=')) text.remove_prefix(1);
  // For 800x600+10-20 this is 7: the size is the first 7 characters and "+10-20" remains, giving x
  // 10 from the left and y 20 from the bottom.
  const std::size_t sizeEnd = std::min(text.find_first_of("+-"), text.size());
  int width = 0, height = 0;
  const bool sized = sizeEnd > 0;
  if (sized && !ParseSize(text.substr(0, sizeEnd), width, height)) return false;
  text.remove_prefix(sizeEnd);
  WindowPlace place;
  const bool placed = !text.empty();
  // The order of the calls counts, as each takes its offset off the front of text: X first, then
  // Y, then nothing may be left. "+10" alone fails for want of a Y.
  if (placed && (!TakeOffset(text, place.x, place.fromRight) ||
                 !TakeOffset(text, place.y, place.fromBottom) || !text.empty())) {
    return false;
  }
  // An empty value, or "=" alone, ends here.
  if (!sized && !placed) return false;
  // The options are touched only after the whole text has passed, and a part that was not given
  // keeps its earlier value: "+10+20" moves the window and leaves the size from --size.
  if (sized) {
    o.width = width;
    o.height = height;
    o.sizeGiven = true;
  }
  if (placed) o.x11.place = place;
  return true;
}

Result<void> ApplyGeometry(OptionState& state, std::string_view value) {
  if (!ParseGeometry(value, state.options)) {
    return Error("bad --geometry " + Quoted(value) +
                 ": expected WxH, +X+Y or WxH+X+Y (-X or -Y from the right or bottom), each "
                 "side 1 to " +
                 std::to_string(Options::kMaxSide) + " and offset 0 to " +
                 std::to_string(kMaxOffset));
  }
  return {};
}

Result<void> ApplyFrames(OptionState& state, std::string_view value) {
  std::uint64_t frames = 0;
  if (!ParsePositive(value, 10, Options::kMaxFrames, frames)) {
    return Error("bad --frames " + Quoted(value) + ": expected a whole number from 1 to " +
                 std::to_string(Options::kMaxFrames));
  }
  state.options.frames = static_cast<int>(frames);
  state.options.framesGiven = true;
  return {};
}

// A FILE: a name before the frames' suffix, in any case.
bool NamesFile(std::string_view path) {
  const std::size_t suffix = kFrameSuffix.size();
  // The name must be longer than the suffix, and the character before the suffix must not be a
  // slash: a.PNG is a file, while .png and out/.png are taken as directories. The length test also
  // keeps the index from going below 0.
  return path.size() > suffix && LowerCase(path.substr(path.size() - suffix)) == kFrameSuffix &&
         path[path.size() - suffix - 1] != '/';
}

Result<void> ApplyOutput(OptionState& state, std::string_view value) {
  if (value.empty()) {
    return Error("--output needs a directory or a FILE.png");
  }
  state.options.output = std::string(value);
  state.options.outputIsFile = NamesFile(value);
  // Noted apart from the path itself, since --output also asks for headless mode.
  state.places.output = true;
  return {};
}

Result<void> ApplyBundle(OptionState& state, std::string_view value) {
  if (value.empty()) {
    return Error("--bundle needs the path of a .saver bundle");
  }
  state.options.bundlePath = std::string(value);
  return {};
}

Result<void> ApplyWindowId(OptionState& state, std::string_view value) {
  // ParseWindowId writes windowId only when it succeeds, so a bad value leaves an earlier id in
  // place.
  if (!ParseWindowId(value, state.options.windowId)) {
    return Error("bad --window-id " + Quoted(value) +
                 ": expected a nonzero window id, decimal or 0x hex");
  }
  state.places.windowId = true;
  return {};
}

Result<void> ApplyDelay(OptionState& state, std::string_view value) {
  std::uint64_t microseconds = 0;
  // Zero is allowed here, unlike for sizes and frame counts: it means no wait between frames.
  if (!ParseInRange(value, 10, 0, Options::kMaxDelayMicroseconds, microseconds)) {
    return Error("bad --delay " + Quoted(value) + ": expected microseconds from 0 to " +
                 std::to_string(Options::kMaxDelayMicroseconds));
  }
  state.options.delay = std::chrono::microseconds(microseconds);
  return {};
}

Result<void> ApplyPicture(OptionState& state, std::string_view value) {
  if (value.empty()) {
    return Error("--picture needs a picture file or a folder of pictures");
  }
  state.options.picture = std::string(value);
  return {};
}

// "x11, wayland or headless".
std::string BackendList() {
  std::string list;
  const auto names = BackendRows();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Only the last name is joined by "or": with three rows, i = 1 adds a comma and i = 2 adds "
    // or ".
    if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i].name;
  }
  return list;
}

Result<void> ApplyBackend(OptionState& state, std::string_view value) {
  for (const BackendRow& backend : BackendRows()) {
    // Compared as spelled, so X11 in capitals is refused, although --visual takes any case.
    if (value == backend.name) {
      state.options.backend = backend.id;
      return {};
    }
  }
  return Error("bad --backend " + Quoted(value) + ": expected " + BackendList());
}

// The field is a template argument, so each flag gets a plain function of its own that a constexpr
// row can point to. With to false it clears the field, which is how --no-fps undoes --fps;
// whichever is applied later wins.
template <bool Options::*field, bool to = true>
Result<void> Set(OptionState& state, std::string_view) {
  state.options.*field = to;
  return {};
}

// As Set, but for the requests kept in state.places instead of the options themselves.
template <bool PlacesAsked::*field>
Result<void> Place(OptionState& state, std::string_view) {
  state.places.*field = true;
  return {};
}

// Succeeds without looking at the value, so even a malformed colour or font raises no error.
Result<void> Ignore(OptionState&, std::string_view) { return {}; }

using enum OptionGroup;

// In --help's order, each group followed by the backends' own rows of it
// (Backends.cpp). The taken ones: what every XScreenSaver hack accepts for
// its framework and its X toolkit that means nothing here.
constexpr OptionRow kRows[] = {
    {"headless", {}, kHeadless, "render to PNG files, no display", Place<&PlacesAsked::headless>},
    {"output", "DIR or FILE.png", kHeadless,
     "write DIR/frame-0001.png ... (default out/), or only the last frame, to FILE.png",
     ApplyOutput},
    {"fast",
     {},
     kHeadless,
     "do not wait between frames (headless only; in a window, --delay 0)",
     Set<&Options::fast>},
    {"window", {}, kDisplay, "a window of its own (the default)", Place<&PlacesAsked::window>},
    {"fullscreen", {}, kDisplay, "a window covering the screen", Set<&Options::fullscreen>},
    {"geometry", "GEOMETRY", kDisplay,
     "the size and place of a window of its own: WxH, +X+Y, -X-Y (from the right and "
     "bottom), WxH+X+Y; a size as --size, a place on X11 only",
     ApplyGeometry},
    {"root",
     {},
     kDisplay,
     "the screen saver: on $XSCREENSAVER_WINDOW, else the root window (X11); on every "
     "output (Wayland)",
     Place<&PlacesAsked::root>},
    {"wallpaper",
     {},
     kDisplay,
     "the background below the windows of every output, or of the one a lock screen "
     "hosting it names; input does not end it (Wayland)",
     Place<&PlacesAsked::wallpaper>},
    {"window-id", "ID", kDisplay,
     "draw into an existing X window (decimal or 0x hex); it wins over --root, as "
     "XScreenSaver's settings give both",
     ApplyWindowId},
    {"size", "WxH", kBoth,
     "the size in pixels of the frames, or of a window of its own (default 1280x720; on "
     "Wayland in the compositor's units)",
     ApplySize},
    {"frames", "N", kBoth, "how many frames (default 90; in a window: stop after N)", ApplyFrames},
    {"backend", "NAME", kBoth, "{backends} (default: chosen as below)", ApplyBackend},
    {"fps",
     {},
     kBoth,
     "show the frame rate and CPU load in the bottom-left corner, and on a display print "
     "a pacing summary at exit",
     Set<&Options::fps>},
    {"no-fps", {}, kBeside, {}, Set<&Options::fps, false>},
    {"delay", "MICROSECONDS", kBoth,
     "the time from one frame to the next (default: the saver's own, 1/30 s)", ApplyDelay},
    {"picture", "PATH", kBoth,
     "the flag's picture: a file, or a folder to choose one from at random at each start",
     ApplyPicture},
    {"xscreensaver-image",
     {},
     kBoth,
     "the picture XScreenSaver's image settings give (a file from the image folder, or the "
     "grabbed desktop), from its xscreensaver-getimage; --picture wins (X11 only)",
     Set<&Options::xscreensaverImage>},
    {"preview",
     {},
     kBoth,
     "tell the view it is a settings dialog's small preview (so is an existing window up "
     "to 640x480); the flag is drawn the same",
     Set<&Options::preview>},
    {"bundle", "PATH", kBoth,
     "the .saver bundle to run (default: the one installed beside the program)", ApplyBundle},
    {"add-to-xscreensaver",
     {},
     kBoth,
     "put Brisalto on XScreenSaver's list in ~/.xscreensaver (a backup of the old file is "
     "kept) and exit",
     Set<&Options::addToXScreenSaver>},
    {"help", {}, kBoth, {}, Set<&Options::help>},
    {"version", {}, kBeside, {}, Set<&Options::version>},
    {"h", {}, kUnlisted, {}, Set<&Options::help>},
    {"install", {}, kTaken, {}, Ignore},
    {"noinstall", {}, kTaken, {}, Ignore},
    {"mono", {}, kTaken, {}, Ignore},
    {"pair", {}, kTaken, {}, Ignore},
    {"sync", {}, kTaken, {}, Ignore},
    {"synchronous", {}, kTaken, {}, Ignore},
    {"iconic", {}, kTaken, {}, Ignore},
    {"rv", {}, kTaken, {}, Ignore},
    {"reverse", {}, kTaken, {}, Ignore},
    {"+rv", {}, kTaken, {}, Ignore},
    {"+synchronous", {}, kTaken, {}, Ignore},
    {"bg", "COLOR", kTaken, {}, Ignore},
    {"background", "COLOR", kTaken, {}, Ignore},
    {"fg", "COLOR", kTaken, {}, Ignore},
    {"foreground", "COLOR", kTaken, {}, Ignore},
    {"bd", "COLOR", kTaken, {}, Ignore},
    {"bordercolor", "COLOR", kTaken, {}, Ignore},
    {"bw", "PIXELS", kTaken, {}, Ignore},
    {"borderwidth", "PIXELS", kTaken, {}, Ignore},
    {"fn", "FONT", kTaken, {}, Ignore},
    {"font", "FONT", kTaken, {}, Ignore},
    {"name", "NAME", kTaken, {}, Ignore},
    {"title", "TITLE", kTaken, {}, Ignore},
    {"xrm", "RESOURCE", kTaken, {}, Ignore},
    {"selectionTimeout", "MILLISECONDS", kTaken, {}, Ignore},
    {"xnllanguage", "LANGUAGE", kTaken, {}, Ignore},
    {"xtsessionID", "ID", kTaken, {}, Ignore},
};

// --help's lines are at most this long; an option's words start in this column.
constexpr std::size_t kLineWidth = 79;
constexpr std::size_t kWordsColumn = 24;

// words wrapped into lines of kLineWidth, the first after first (padded to
// indent, or on a line of its own when longer), the rest indented by indent.
void Wrap(std::string& out, std::string first, std::size_t indent, std::string_view words) {
  std::string line = std::move(first);
  // A row without help text, such as --help's own, is printed as it stands, with no padding behind
  // it.
  if (words.empty()) {
    out += line + "\n";
    return;
  }
  // One space at least must part the option from its words: with an indent of 24, a left part of
  // 23 characters shares the line and one of 24 gets its own.
  if (!line.empty() && line.size() + 1 > indent) {
    out += line + "\n";
    line.clear();
  }
  line.resize(indent, ' ');
  bool lineHasWords = false;
  while (!words.empty()) {
    const std::size_t end = std::min(words.find(' '), words.size());
    const std::string_view word = words.substr(0, end);
    // Drops the word and the space behind it; the cap is for the last word, which has no space
    // after it.
    words.remove_prefix(std::min(end + 1, words.size()));
    // Breaks only when the line already holds a word, so one too long for any line is put out
    // whole rather than leaving a blank line before it. With 70 characters on the line, a word of
    // 8 still fits (70 + 1 + 8 = 79) and one of 9 moves down.
    if (lineHasWords && line.size() + 1 + word.size() > kLineWidth) {
      out += line + "\n";
      line.assign(indent, ' ');
      lineHasWords = false;
    }
    if (lineHasWords) line += ' ';
    line += word;
    lineHasWords = true;
  }
  out += line + "\n";
}

std::string Substituted(std::string_view help) {
  std::string text(help);
  constexpr std::string_view kBackends = "{backends}";
  // The names are filled in when the help is printed, so a new backend row shows up here without a
  // change to the text. Only the first {backends} in a text is replaced.
  if (const auto at = text.find(kBackends); at != std::string::npos) {
    text.replace(at, kBackends.size(), BackendList());
  }
  return text;
}

void ListGroup(std::string& out, OptionGroup group, std::string_view heading) {
  out += std::string(heading) + "\n";
  const std::span<const OptionRow> rows = OptionRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // kBeside, kTaken and kUnlisted are groups of their own that UsageText never passes here, so
    // their rows start no line.
    if (rows[i].group != group) continue;
    const OptionRow& row = rows[i];
    std::string left = "  " + OptionSpelled(row);
    if (!row.value.empty()) left += " " + std::string(row.value);
    // Moves the outer loop's own index past the kBeside rows, giving "--fps, --no-fps" on one
    // line. The help text comes from the row that opened the line, so text on a kBeside row would
    // not be shown.
    for (; i + 1 < rows.size() && rows[i + 1].group == kBeside; ++i) {
      left += ", " + OptionSpelled(rows[i + 1]);
    }
    Wrap(out, left, kWordsColumn, Substituted(row.help));
  }
}

}  // namespace

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Changes A to Z alone, whatever the locale; other bytes, such as those of UTF-8 text, pass
    // through.
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower;
}

bool ParseWindowId(std::string_view text, unsigned long& out) {
  // The prefix is cut off here because from_chars does not accept it. 0x1a gives 26, "0x" alone
  // leaves nothing to parse and fails, and 1a without the prefix fails as decimal.
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  std::uint64_t id = 0;
  // Ids are limited to 32 bits, and 0 is refused because X uses it for no window.
  if (!ParsePositive(hex ? text.substr(2) : text, hex ? 16 : 10, 0xFFFFFFFFu, id)) {
    return false;
  }
  out = static_cast<unsigned long>(id);
  return true;
}

std::span<const OptionRow> OptionRows() {
  // Built at the first call and never changed after, so the span and the pointers FindOptionRow
  // returns stay good for the rest of the run. The backends' rows go behind the general ones,
  // which places them last in their group in --help.
  static const std::vector<OptionRow> rows = [] {
    std::vector<OptionRow> all(std::begin(kRows), std::end(kRows));
    for (const BackendRow& backend : BackendRows()) {
      all.insert(all.end(), backend.options.begin(), backend.options.end());
    }
    return all;
  }();
  return rows;
}

const OptionRow* FindOptionRow(std::string_view name) {
  const std::span<const OptionRow> rows = OptionRows();
  // Takes the exact name without its dashes, though a leading plus belongs to the name, as in +rv.
  // The first match wins, so a general row would hide a backend's row of the same name. An unknown
  // name gives null.
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [name](const OptionRow& row) { return row.name == name; });
  return found != rows.end() ? &*found : nullptr;
}

std::string OptionSpelled(const OptionRow& row) {
  // Rows whose name begins with a plus are shown bare, the others with two dashes: "+rv" but
  // "--reverse".
  return (row.name.starts_with('+') ? "" : "--") + std::string(row.name);
}

std::string UsageText() {
  std::string text =
      "Usage: brisalto [options]\n"
      "Draws a waving flag: in a window when there is a display, else to image files.\n"
      "\n";
  ListGroup(text, kHeadless, "Headless (the default without a display; --output implies it):");
  text += "\n";
  ListGroup(text, kDisplay, "On a display:");
  text += "\n";
  ListGroup(text, kBoth, "Both:");
  text += "\n";
  std::string flags, valued;
  // Reads this file's kRows rather than OptionRows(), so the ignored options listed are the
  // general ones. The value's placeholder decides the list: bw goes with the valued options, mono
  // with the flags.
  for (const OptionRow& row : kRows) {
    if (row.group != kTaken) continue;
    std::string& list = row.value.empty() ? flags : valued;
    list += (list.empty() ? "" : ", ") + OptionSpelled(row);
  }
  // With no indent and an empty first part, the words run as a plain paragraph from the first
  // column.
  Wrap(text, "", 0,
       "Taken as every XScreenSaver display mode takes them, and ignored: " + flags +
           ", and with a value " + valued + ".");
  // Fixed text, unlike the lists above: a change to the ranks or the offered tests in Backends.cpp
  // has to be carried over here by hand.
  text +=
      "\n"
      "The backend: X11 for --window-id and --display, and for --root when\n"
      "XSCREENSAVER_WINDOW is set; otherwise Wayland when WAYLAND_DISPLAY is set\n"
      "(or the compositor's socket is found), X11 when DISPLAY is set, else headless.\n"
      "\n"
      "Options take one dash or two, and a value after a space or '='.\n"
      "Software rendering (llvmpipe) draws on the program's own thread while one\n"
      "thread keeps up (frames up to about 1280x720 at 30 a second), and on about\n"
      "one raster thread per 30 million pixels a second beyond, at most one per\n"
      "CPU; --fast keeps llvmpipe's own count. LP_NUM_THREADS set by the user is\n"
      "kept as it is.\n";
  return text;
}
