// Every backend the parser can choose has its opening row: the display it
// opens, the sink its frames go to. A row of the options' table left
// without one would open another backend's display.
#include <gtest/gtest.h>

#include "engine/options/Backends.h"
#include "engine/run/Openers.h"

namespace {

TEST(Openers, EveryBackendRowHasItsOpening) {
  for (const BackendRow& row : BackendRows()) {
    SCOPED_TRACE(std::string(row.name));
    const Opener& opener = OpenerOf(row.id);
    EXPECT_EQ(opener.id, row.id);
    EXPECT_NE(opener.open, nullptr);
    EXPECT_NE(opener.sink, nullptr);
  }
}

}  // namespace
