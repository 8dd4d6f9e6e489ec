/*
 * Generates 64 version-4 UUIDs and checks their text form. Each is 36 characters, with hyphens at
 * 8, 13, 18 and 23, version digit 4 at 14, variant digit 8, 9, a or b at 19, and lowercase hex
 * elsewhere. simple() must equal the hyphenated form without hyphens, and no two may repeat.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kavix {
namespace {

TEST(Uuid, VersionVariantAndForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto u = random_uuid_v4();
    ASSERT_TRUE(u.has_value()) << u.error().display();
    const std::string h = u->hyphenated();
    ASSERT_EQ(h.size(), 36u);
    EXPECT_EQ(h[8], '-');
    EXPECT_EQ(h[13], '-');
    EXPECT_EQ(h[18], '-');
    EXPECT_EQ(h[23], '-');
    EXPECT_EQ(h[14], '4');
    EXPECT_NE(std::string("89ab").find(h[19]), std::string::npos) << h;
    for (char c : h) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << h;
    std::string without = h;
    std::erase(without, '-');
    EXPECT_EQ(u->simple(), without);
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kavix
