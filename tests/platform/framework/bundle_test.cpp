// Bundles on disk: the description's errors, its keys, and resource lookup.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/framework/bundles/NSBundle.h"
#include "tests/support/ScratchDir.h"

namespace {

// Builds bundles in scratch directories and checks what NSBundle reports about them. Opening the
// bundle and reading its description are separate steps that fail separately, and one suite covers
// the messages of both. A second suite looks up images by name, and the remaining tests cover a
// good description, lookup without one, the user's picture and a class outside any bundle. The
// user's picture is state shared by all bundles, so the test that sets it also has to clear it.
const std::string kGood = "[Bundle]\nPrincipalClass=BrisaltoView\nExecutable=Brisalto.so\n";

// makeDir counts only when info is null, since writing a description creates the directory anyway.
// fileInMessage is what follows the bundle's path inside the quotes, and problem is only the start
// of the explanation.
struct DescriptionCase {
  const char* name;
  bool makeDir;
  const char* info;  // null: no description file
  const char* fileInMessage;
  const char* problem;
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

// Why the bundle at path has no usable description: no such directory, or
// what is wrong with the description; empty when it has one.
std::string DescriptionError(const std::string& path) {
  // A missing directory already fails here, while a bad description fails only once info() is
  // called.
  const Result<NSBundle> bundle = NSBundle::bundleWithPath(path);
  if (!bundle) return bundle.error().message();
  const Result<BundleInfo> description = bundle->info();
  return description ? std::string() : description.error().message();
}

class BundleDescription : public testing::TestWithParam<DescriptionCase> {};

TEST_P(BundleDescription, FailsWithOneLineNamingTheFile) {
  const DescriptionCase& c = GetParam();
  ScratchDir dir;
  const std::string bundle = (dir.path() / "Test.saver").string();
  if (c.info != nullptr) {
    dir.write("Test.saver/Contents/Info", c.info);
  } else if (c.makeDir) {
    // Some file inside makes the directory exist, so the failure is the missing description and
    // not the missing bundle.
    dir.write("Test.saver/Contents/Linux/Brisalto.so", "");
  }
  const std::string error = DescriptionError(bundle);
  // rfind from position 0 can match only at the start, so 0 means the message begins with this
  // text. Whatever follows is left open, which leaves room for the parser's own details after
  // "cannot parse bundle description: ".
  EXPECT_EQ(error.rfind("'" + bundle + c.fileInMessage + "': " + c.problem, 0), 0U) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// An empty value, or a key in another group, counts as missing and gives the same message as no
// key. The last two cases hold Executable to a plain file name: one climbs out of the folder, and
// "." names the folder itself. The case names become test names, so they must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Errors, BundleDescription,
    testing::Values(
        DescriptionCase{"MissingDirectory", false, nullptr, "", "no such bundle directory"},
        DescriptionCase{"MissingDescription", true, nullptr, "/Contents/Info",
                        "bundle description missing"},
        DescriptionCase{"Unparsable", true, "[Bundle\nPrincipalClass=BrisaltoView\n",
                        "/Contents/Info", "cannot parse bundle description: "},
        DescriptionCase{"NotAKeyFile", true, "just some words\n", "/Contents/Info",
                        "cannot parse bundle description: "},
        DescriptionCase{"NoPrincipalClass", true, "[Bundle]\nExecutable=Brisalto.so\n",
                        "/Contents/Info", "no PrincipalClass in [Bundle]"},
        DescriptionCase{"EmptyPrincipalClass", true,
                        "[Bundle]\nPrincipalClass=\nExecutable=Brisalto.so\n", "/Contents/Info",
                        "no PrincipalClass in [Bundle]"},
        DescriptionCase{"OtherGroup", true, "[Other]\nPrincipalClass=BrisaltoView\n",
                        "/Contents/Info", "no PrincipalClass in [Bundle]"},
        DescriptionCase{"NoExecutable", true, "[Bundle]\nPrincipalClass=BrisaltoView\n",
                        "/Contents/Info", "no Executable in [Bundle]"},
        DescriptionCase{"ExecutableOutsideTheBundle", true,
                        "[Bundle]\nPrincipalClass=BrisaltoView\n"
                        "Executable=../../evil.so\n",
                        "/Contents/Info", "Executable is not a file name in Contents/Linux/"},
        DescriptionCase{"ExecutableIsTheFolder", true,
                        "[Bundle]\nPrincipalClass=BrisaltoView\nExecutable=.\n", "/Contents/Info",
                        "Executable is not a file name in Contents/Linux/"}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

TEST(Bundle, ReadsThePrincipalClassAndTheExecutable) {
  ScratchDir dir;
  // The comment line ahead of the group checks that the parser skips it.
  dir.write("Test.saver/Contents/Info", "# comment\n" + kGood);
  // An empty file is enough, as only its path is compared.
  dir.write("Test.saver/Contents/Linux/Brisalto.so", "");
  // Named with every link resolved (the scratch folder may lie behind one).
  const std::string bundle = std::filesystem::canonical(dir.path() / "Test.saver").string();
  const Result<NSBundle> b = NSBundle::bundleWithPath(bundle);
  ASSERT_TRUE(b) << b.error().message();
  const Result<BundleInfo> description = b->info();
  ASSERT_TRUE(description) << description.error().message();
  EXPECT_EQ(description->principalClass, "BrisaltoView");
  // The description holds a bare file name, and info() returns it joined to the bundle's full
  // path.
  EXPECT_EQ(description->executablePath, bundle + "/Contents/Linux/Brisalto.so");
}

struct ResourceCase {
  const char* label;
  const char* name;
  // Null means the lookup must return an empty string.
  const char* found;  // file name in Resources/, or null
};

void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.label; }

class BundleResource : public testing::TestWithParam<ResourceCase> {};

TEST_P(BundleResource, FindsTheFileWithOrWithoutItsExtension) {
  ScratchDir dir;
  dir.write("Test.saver/Contents/Info", kGood);
  // The contents are not real pictures, so a lookup that tried to decode them would fail here.
  dir.write("Test.saver/Contents/Resources/Brisalto.tiff", "II*");
  dir.write("Test.saver/Contents/Resources/Other.png", "png");
  // Written after Other.png yet expected first for "Other", so the choice follows the name and not
  // the order of creation.
  dir.write("Test.saver/Contents/Resources/Other.jpg", "jpg");
  const std::string resources = (dir.path() / "Test.saver/Contents/Resources/").string();
  const Result<NSBundle> b = NSBundle::bundleWithPath((dir.path() / "Test.saver").string());
  ASSERT_TRUE(b) << b.error().message();
  const ResourceCase& c = GetParam();
  // For "Brisalto" this expects the Resources path followed by "Brisalto.tiff".
  EXPECT_EQ(b->pathForImageResource(c.name), c.found ? resources + c.found : "");
}

// A name that has an extension must match exactly: "Brisalto.png" does not fall back to the TIFF.
// "../Info" points at a file that does exist in this bundle, so an empty answer shows that the
// lookup stays inside Resources.
INSTANTIATE_TEST_SUITE_P(
    Lookups, BundleResource,
    testing::Values(ResourceCase{"FullName", "Brisalto.tiff", "Brisalto.tiff"},
                    ResourceCase{"WithoutExtension", "Brisalto", "Brisalto.tiff"},
                    ResourceCase{"FirstOfSeveralByName", "Other", "Other.jpg"},
                    ResourceCase{"OtherExtension", "Brisalto.png", nullptr},
                    ResourceCase{"Missing", "Missing", nullptr},
                    ResourceCase{"MissingWithExtension", "Missing.tiff", nullptr},
                    ResourceCase{"Empty", "", nullptr}, ResourceCase{"Parent", "..", nullptr},
                    ResourceCase{"OutsideResources", "../Info", nullptr}),
    [](const testing::TestParamInfo<ResourceCase>& info) { return info.param.label; });

TEST(Bundle, ResourcesAreFoundEvenWhenTheDescriptionIsBroken) {
  ScratchDir dir;
  dir.write("Test.saver/Contents/Resources/Brisalto.tiff", "II*");
  const Result<NSBundle> b = NSBundle::bundleWithPath((dir.path() / "Test.saver").string());
  ASSERT_TRUE(b) << b.error().message();
  // No description was written, so info() fails although the bundle itself opened and its pictures
  // can be found.
  EXPECT_FALSE(b->info());
  EXPECT_NE(b->pathForImageResource("Brisalto.tiff"), "");
}

// The engine's --picture: every image lookup answers with the user's file,
// or with nil when the user's choice held none, until the bundles' own
// pictures are back.
TEST(Bundle, TheUsersPictureStandsInForEveryImageUntilTheBundlesComeBack) {
  ScratchDir dir;
  dir.write("Test.saver/Contents/Resources/Brisalto.tiff", "II*");
  const Result<NSBundle> b = NSBundle::bundleWithPath((dir.path() / "Test.saver").string());
  ASSERT_TRUE(b) << b.error().message();
  // Kept from before the override, to compare with once it is lifted.
  const std::string own = b->pathForImageResource("Brisalto.tiff");
  NSBundle::usePictureInstead("/home/someone/flag.png");
  EXPECT_EQ(b->pathForImageResource("Brisalto.tiff"), "/home/someone/flag.png");
  EXPECT_EQ(b->pathForImageResource("Missing"), "/home/someone/flag.png");
  // An empty path is still an override: it hides even the picture that the bundle does have.
  NSBundle::usePictureInstead("");
  EXPECT_EQ(b->pathForImageResource("Brisalto.tiff"), "");
  // Left set, the override would leak into later tests of the same process. The checks above are
  // EXPECTs, so a failing one still gets here.
  NSBundle::useBundledPictures();
  EXPECT_EQ(b->pathForImageResource("Brisalto.tiff"), own);
  // Without this, the comparison above would also pass if both lookups had found nothing.
  EXPECT_NE(own, "");
}

TEST(Bundle, AClassOutsideAnyBundleHasNone) {
  // A local class belongs to the test program itself, which is not inside a bundle.
  struct Local {
    virtual ~Local() = default;
  };
  const Result<NSBundle> b = NSBundle::bundleForClass(typeid(Local));
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().message(), "");
}

}  // namespace
