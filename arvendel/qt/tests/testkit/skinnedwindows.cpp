/*
 * Opens the built skin archive and creates the base window, using EXPECT because ASSERT cannot
 * return from a constructor.
 */
#include "skinnedwindows.h"

#include <gtest/gtest.h>

#include "windowtesting.h"

namespace Arvendel::test {

SkinnedWindows::SkinnedWindows() : m_archive(BuiltSkinArchive()), m_factory(m_archive), m_base(m_factory.Skins()) {
  EXPECT_TRUE(m_archive.IsOpen()) << m_archive.Path();
  EXPECT_TRUE(m_base.Create());
}

}  // namespace Arvendel::test
