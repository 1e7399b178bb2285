// The shared library as a caller sees it: loaded by path, exports bound by name.
#include <gtest/gtest.h>

#include "kyrrel/vfs.h"
#include "port/module.h"

namespace {

TEST(Exports, OnlyTheCExportsAreVisible) {
  port::Module library;
  ASSERT_TRUE(library.Load(KYRREL_LIBRARY_PATH)) << library.Error();
  EXPECT_NE(library.Symbol("CreateVFS"), nullptr);
  EXPECT_NE(library.Symbol("ReleaseVFS"), nullptr);
  EXPECT_NE(library.Symbol("SetUseMemPool"), nullptr);
  EXPECT_NE(library.Symbol("SequenceVFS"), nullptr);
  // Internals stay hidden, whatever their linkage inside the library.
  EXPECT_EQ(library.Symbol("VFSLogError"), nullptr);
  EXPECT_EQ(library.Symbol("_ZN6kyrrel12SetLastErrorEj"), nullptr);
  EXPECT_EQ(library.Symbol("_ZN6kyrrel12NormalizePathESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
}

}  // namespace
