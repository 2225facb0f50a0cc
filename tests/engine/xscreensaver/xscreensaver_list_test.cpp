// XScreenSaver's list as text: the line added to each form of the programs
// setting (as its dialog writes it, as its app-defaults spell it, by hand),
// every other byte kept, a second add changing nothing, files that cannot be
// read and other programs' files (no setting of XScreenSaver's) left alone,
// and the lists of a file the real dialog wrote and of this machine's system
// defaults.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/xscreensaver/XScreenSaverList.h"

namespace {

// Brisalto's line as XScreenSaver's writer lays it out, bare and with the
// separator that ends an entry followed by another.
const std::string kLine = "  GL: \t\t\t\tbrisalto --root";
// Both strings are padded to fixed columns, counted from 0 with tab stops every 8. "  GL: "
// reaches 6, four tabs reach 32, the 15 characters of the command end at 47, four more tabs reach
// 72 and four spaces 76. The separator there is a backslash and the letter n, two characters of
// text and not a newline.
const std::string kLineWithSeparator = kLine + "\t\t\t\t    \\n";

// Found by name, so the folder given here does not show in the command: the entry's command is
// "brisalto --root", as kLine has it.
ProgramEntry Brisalto() { return BrisaltoEntry("/usr/bin/brisalto", true).value(); }

// Binary mode keeps every byte for the exact comparisons. A file that cannot be opened gives an
// empty string and no error, so callers check the text before they rely on it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads the text back through the parser, in list order, so a test can check what an edit means
// besides how it is spelled. The text needs a programs setting of its own.
std::vector<std::string> Commands(std::string_view settings) {
  std::vector<std::string> commands;
  // A range-for straight over value() would not keep the temporary Result alive before C++23, so
  // the entries get a vector of their own.
  const std::vector<ProgramEntry> entries = ReadUserProgramList(settings).value();
  for (const ProgramEntry& entry : entries) {
    commands.push_back(entry.command);
  }
  return commands;
}

// before and after are whole files, compared byte for byte.
struct Edit {
  const char* what;
  std::string before;
  std::string after;
};

TEST(XScreenSaverList, AddsOneLineToEachFormOfTheSetting) {
  // Padding follows the width of the entry it ends: "programs: qix -root" is 19 wide and takes
  // seven tabs to column 72, "programs: qix" is 13 wide and takes eight. The new line copies the
  // form of the list's end: bare after a bare entry, with a separator where the last entry had
  // one, and with a continuing backslash too where a blank line still belongs to the setting.
  const std::vector<Edit> edits = {
      {"as the dialog's writer ends it, the last entry bare",
       "mode:\t\trandom\n"
       "programs:\t\t\t\t\t\t\t\t      \\\n"
       "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
       "  GL: \t\t\t\tgflux --root\n"
       "selected:\t3\n",
       "mode:\t\trandom\n"
       "programs:\t\t\t\t\t\t\t\t      \\\n"
       "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
       "  GL: \t\t\t\tgflux --root\t\t\t\t    \\n\\\n" +
           kLine + "\nselected:\t3\n"},
      {"as the app-defaults spell it, every entry ending in \\n",
       "programs: \\\n\tmaze --root \\n\\\n\tqix --root \\n\n",
       "programs: \\\n\tmaze --root \\n\\\n\tqix --root \\n\\\n" + kLineWithSeparator + "\n"},
      {"as the dialog writes it, a blank line continuing the setting",
       "programs: \\\n\tqix --root \\n\\\n\n\nfade: False\n",
       "programs: \\\n\tqix --root \\n\\\n" + kLineWithSeparator + "\\\n\n\nfade: False\n"},
      {"on one line", "programs: qix -root\n",
       "programs: qix -root\t\t\t\t\t\t\t    \\n\\\n" + kLine + "\n"},
      {"empty", "programs:\n", "programs:\t\t\t\t\t\t\t\t      \\\n" + kLine + "\n"},
      {"without a newline at the end", "programs: qix",
       "programs: qix\t\t\t\t\t\t\t\t    \\n\\\n" + kLine},
      {"twice: the last one counts", "programs: qix\nprograms: maze\n",
       "programs: qix\nprograms: maze\t\t\t\t\t\t\t\t    \\n\\\n" + kLine + "\n"},
      {"its name in capitals", "! a comment\nPrograms: qix\n",
       "! a comment\nPrograms: qix\t\t\t\t\t\t\t\t    \\n\\\n" + kLine + "\n"},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    // No defaults are needed, since each text has a programs setting, even if an empty one.
    const Result<ListEdit> edit = AddToProgramList(e.before, std::nullopt, Brisalto());
    ASSERT_TRUE(edit.ok()) << edit.error().message();
    EXPECT_TRUE(edit.value().changed);
    EXPECT_EQ(edit.value().text, e.after);
    // The text alone could match and still not parse as meant. The old commands must come back in
    // order with one more at the end; for the empty setting that one is the whole list.
    std::vector<std::string> expected = Commands(e.before);
    expected.push_back("brisalto --root");
    EXPECT_EQ(Commands(edit.value().text), expected);
  }
}

TEST(XScreenSaverList, AProgramOfThatNameAlreadyListedChangesNothing) {
  // What counts is the program's name, whatever the folder, quotes, arguments or case. The second
  // entry is turned off by its leading "-" and still counts, so an add does not turn it on again.
  for (const std::string before : {
           "programs: brisalto --root\n",
           "programs: - GL: \"Flag\" '/opt/my saver/brisalto' -root\n",
           "programs:\t\\\n  GL: /usr/bin/brisalto --root \\n\\\n\n",
           "programs: qix \\n\\\n  BRISALTO\n",
       }) {
    SCOPED_TRACE(before);
    const Result<ListEdit> edit = AddToProgramList(before, std::nullopt, Brisalto());
    ASSERT_TRUE(edit.ok()) << edit.error().message();
    EXPECT_FALSE(edit.value().changed);
    EXPECT_EQ(edit.value().text, before);
  }
}

TEST(XScreenSaverList, AFileItCannotReadIsRefusedWithOneLine) {
  const std::string defaultsWithoutList = "*timeout: 10\n";
  // An absent text differs from an empty one, hence the optionals; says is only a part of the
  // expected message.
  struct Bad {
    std::optional<std::string> user;
    std::optional<std::string> defaults;
    const char* says;
  };
  const std::vector<Bad> cases = {
      {"timeout: 10\nthis is not a setting\n", std::nullopt,
       "line 2 is neither a setting nor a comment: 'this is not a setting'"},
      {"timeout: 10\nnot \\\na setting\n", std::nullopt, "line 2 is neither a setting"},
      {"programs: a \\\n b\ngarbage\n", std::nullopt, "line 3 is neither a setting"},
      {std::string("programs: qix\n\0", 15), std::nullopt, "NUL byte"},
      {"programs: qix\r\n", std::nullopt, "carriage returns"},
      {"programs: qix \\\n", std::nullopt, "ends in a backslash"},
      {"root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534::/:/bin/false\n", std::nullopt,
       "none of XScreenSaver's settings"},
      {"name: brisalto\nmodes: root\n", std::nullopt, "none of XScreenSaver's settings"},
      {std::nullopt, std::nullopt, "default settings were not found"},
      {"timeout: 10\n", std::nullopt, "default settings were not found"},
      {std::nullopt, defaultsWithoutList, "have no list of display modes"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.says);
    // The views point into c, which outlives the call.
    const auto user = c.user ? std::optional<std::string_view>(*c.user) : std::nullopt;
    const auto defaults = c.defaults ? std::optional<std::string_view>(*c.defaults) : std::nullopt;
    const Result<ListEdit> edit = AddToProgramList(user, defaults, Brisalto());
    ASSERT_FALSE(edit.ok());
    EXPECT_NE(edit.error().message().find(c.says), std::string::npos) << edit.error().message();
    // The message quotes the refused text, and a continued line has a newline inside it.
    EXPECT_EQ(edit.error().message().find('\n'), std::string::npos);
  }
}

TEST(XScreenSaverList, AUserWithoutAListStartsFromTheDefaults) {
  // Names in the defaults start with "*", unlike those in a user's file. The entries cover one
  // plain, one turned off and one with a visual.
  const std::string defaults =
      "! XScreenSaver's defaults\n"
      "*timeout: 0:10:00\n"
      "*programs: \\\n"
      "\t\t\t\tqix --root \\n\\\n"
      "-\t\t\t\tpyro --root \\n\\\n"
      "  GL: \t\t\t\tgflux --root \\n\n"
      "*hacks.gflux.name: GFlux\n";
  // None of these has a list, and none ends in a newline. The text with only a comment is
  // accepted, unlike a file that has settings but none of XScreenSaver's.
  for (const std::optional<std::string>& user :
       {std::optional<std::string>(), std::optional<std::string>("timeout: 1:00:00"),
        std::optional<std::string>("# no settings yet, so nobody else's either"),
        std::optional<std::string>("DPMSEnabled: False")}) {
    SCOPED_TRACE(user.value_or("no file"));
    const auto before = user ? std::optional<std::string_view>(*user) : std::nullopt;
    const Result<ListEdit> edit = AddToProgramList(before, defaults, Brisalto());
    ASSERT_TRUE(edit.ok()) << edit.error().message();
    EXPECT_TRUE(edit.value().changed && edit.value().fromDefaults);
    const std::string& text = edit.value().text;
    // The missing newline is added before the list, or the list would run on from the user's last
    // line. With no file, the text opens with a comment.
    EXPECT_TRUE(text.starts_with(user ? *user + "\n" : "# ")) << text;
    // The defaults put a single space before the separator; the tabs here show that the list is
    // laid out anew, with the last entry bare.
    EXPECT_TRUE(text.ends_with("\t\t\t    \\n\\\n" + kLine + "\n")) << text;
    const std::vector<ProgramEntry> listed = ReadUserProgramList(text).value();
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_TRUE(listed[0].enabled && listed[0].visual.empty() && listed[0].command == "qix --root");
    EXPECT_FALSE(listed[1].enabled);
    EXPECT_EQ(listed[2].visual, "GL");
    EXPECT_EQ(listed[3].command, "brisalto --root");
    // The second add finds the entry in the user's text, so the defaults do not come in again.
    EXPECT_FALSE(AddToProgramList(text, defaults, Brisalto()).value().changed);
  }
}

// A ~/.xscreensaver that xscreensaver-settings 6.06 wrote (one hack turned
// off and on again in the dialog): Brisalto's line goes after the last
// hack's, and nothing else moves.
TEST(XScreenSaverList, AFileTheDialogWroteGainsExactlyOneLine) {
  const std::string before = ReadFile(BRISALTO_TEST_DATA "/xscreensaver-settings-6.06");
  // Also stops the test if the data file could not be read, as the text would then be empty.
  ASSERT_NE(before.find("Written by xscreensaver-settings 6.06"), std::string::npos);
  const Result<ListEdit> edit = AddToProgramList(before, std::nullopt, Brisalto());
  ASSERT_TRUE(edit.ok()) << edit.error().message();
  const std::string last = "  GL: \t\t\t\tsquirtorus --root\t\t\t    \\n\\\n";
  // The start of the line after the last hack's, since the match takes in its backslash and
  // newline.
  const std::size_t at = before.find(last) + last.size();
  // The added line ends in a continuing backslash, so whatever followed the last hack's line still
  // continues the setting.
  EXPECT_EQ(edit.value().text,
            before.substr(0, at) + kLineWithSeparator + "\\\n" + before.substr(at));
  std::vector<std::string> expected = Commands(before);
  // Guards against a parser that loses entries: both sides would be short by the same ones and
  // still agree.
  ASSERT_GT(expected.size(), 200u);
  expected.push_back("brisalto --root");
  EXPECT_EQ(Commands(edit.value().text), expected);
}

// This machine's own defaults, where a new user's list starts.
TEST(XScreenSaverList, TheSystemDefaultsAreKeptWhole) {
  const std::string defaults = ReadFile("/etc/X11/app-defaults/XScreenSaver");
  if (defaults.empty()) {
    GTEST_SKIP() << "XScreenSaver's app-defaults are not installed (deps/test.txt)";
  }
  const std::vector<ProgramEntry> system = ReadDefaultProgramList(defaults).value();
  ASSERT_GT(system.size(), 200u);
  const Result<ListEdit> edit = AddToProgramList(std::nullopt, defaults, Brisalto());
  ASSERT_TRUE(edit.ok()) << edit.error().message();
  const std::vector<ProgramEntry> listed = ReadUserProgramList(edit.value().text).value();
  // The sizes must agree before the loop uses one index for both lists.
  ASSERT_EQ(listed.size(), system.size() + 1);
  for (std::size_t i = 0; i < system.size(); ++i) {
    EXPECT_EQ(listed[i].enabled, system[i].enabled) << system[i].command;
    EXPECT_EQ(listed[i].visual, system[i].visual) << system[i].command;
    EXPECT_EQ(listed[i].command, system[i].command);
  }
  EXPECT_EQ(listed.back().command, "brisalto --root");
  EXPECT_EQ(listed.back().visual, "GL");
}

TEST(XScreenSaverList, TheCommandIsTheNameOrTheQuotedPath) {
  struct Case {
    std::string path;
    bool byName;
    std::string command;
  };
  // A plain path stays bare; a space, quote or backslash puts it in single quotes for the shell. A
  // quote inside closes them, is escaped and opens them again, so it's becomes it'\''s, while a
  // backslash stays as it is.
  const std::vector<Case> cases = {
      {"/usr/bin/brisalto", true, "brisalto --root"},
      {"/opt/b-1.0/bin/brisalto", false, "/opt/b-1.0/bin/brisalto --root"},
      {"/home/a b/brisalto", false, "'/home/a b/brisalto' --root"},
      {"/tmp/it's/brisalto", false, "'/tmp/it'\\''s/brisalto' --root"},
      {"/tmp/back\\slash/brisalto", false, "'/tmp/back\\slash/brisalto' --root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<ProgramEntry> entry = BrisaltoEntry(c.path, c.byName);
    ASSERT_TRUE(entry.ok());
    EXPECT_EQ(entry.value().command, c.command);
    EXPECT_EQ(entry.value().visual, "GL");
    EXPECT_EQ(ProgramName(entry.value()), "brisalto");
    // The settings file carries it through its escapes unchanged.
    const std::string text =
        AddToProgramList("programs: qix\n", std::nullopt, entry.value()).value().text;
    // Backslashes matter most here, since the file's own separators and continuations are made of
    // them.
    EXPECT_EQ(Commands(text).back(), c.command);
  }
  // A newline in the path is refused, not quoted. The message shows it as \x0a, and the b after
  // that is the path's own letter.
  const Result<ProgramEntry> control = BrisaltoEntry("/tmp/a\nb/brisalto", false);
  ASSERT_FALSE(control.ok());
  EXPECT_NE(control.error().message().find("'/tmp/a\\x0ab/brisalto'"), std::string::npos)
      << control.error().message();
}

}  // namespace
