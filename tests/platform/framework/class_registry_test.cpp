// The class registry: lookup by name, replacement, removal.
#include <gtest/gtest.h>

#include <memory>

#include "platform/framework/bundles/ClassRegistry.h"
#include "platform/framework/views/ScreenSaverView.h"

namespace {

// Registers factories under a test name and checks what looking that name up returns. The registry
// outlives a single test, so tests that fill the name remove it again. Lookups are compared by
// function address, which tells the two factories apart although both make the same type.
std::unique_ptr<ScreenSaverView> MakeFirst() { return std::make_unique<ScreenSaverView>(); }
std::unique_ptr<ScreenSaverView> MakeSecond() { return std::make_unique<ScreenSaverView>(); }

TEST(ClassRegistry, FindsWhatIsRegisteredUntilItIsRemoved) {
  RegisterViewClass("RegistryTestView", MakeFirst);
  EXPECT_EQ(LookUpViewClass("RegistryTestView"), &MakeFirst);
  EXPECT_NE(LookUpViewClass("RegistryTestView")(), nullptr);
  UnregisterViewClass("RegistryTestView");
  EXPECT_EQ(LookUpViewClass("RegistryTestView"), nullptr);
}

TEST(ClassRegistry, UnknownAndPrefixNamesAreNotFound) {
  RegisterViewClass("RegistryTestView", MakeFirst);
  // Only the whole name matches, neither a shorter nor a longer one.
  EXPECT_EQ(LookUpViewClass("RegistryTest"), nullptr);
  EXPECT_EQ(LookUpViewClass("RegistryTestViewX"), nullptr);
  EXPECT_EQ(LookUpViewClass(""), nullptr);
  UnregisterViewClass("RegistryTestView");
}

TEST(ClassRegistry, ALaterClassOfTheSameNameReplacesTheFirst) {
  RegisterViewClass("RegistryTestView", MakeFirst);
  RegisterViewClass("RegistryTestView", MakeSecond);
  EXPECT_EQ(LookUpViewClass("RegistryTestView"), &MakeSecond);
  UnregisterViewClass("RegistryTestView");
  // One removal is enough: the replaced factory does not come back.
  EXPECT_EQ(LookUpViewClass("RegistryTestView"), nullptr);
}

TEST(ClassRegistry, NullNamesAndFactoriesAreIgnored) {
  RegisterViewClass(nullptr, MakeFirst);
  RegisterViewClass("RegistryTestView", nullptr);
  EXPECT_EQ(LookUpViewClass("RegistryTestView"), nullptr);
  // Removing a null name must do nothing.
  UnregisterViewClass(nullptr);
}

}  // namespace
