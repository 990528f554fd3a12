#include <gtest/gtest.h>

#include "platform/core/bytes.hpp"

namespace varkel {
namespace {

TEST(Hex, EncodesLowerCase) {
  const Buffer bytes{0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(ToHex(bytes), "000fa0ff");
  EXPECT_EQ(ToHex({}), "");
}

TEST(Hex, DecodesEitherCase) {
  auto lower = FromHex("deadbeef");
  auto upper = FromHex("DEADBEEF");
  ASSERT_TRUE(lower.Ok());
  ASSERT_TRUE(upper.Ok());
  EXPECT_EQ(*lower, (Buffer{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(*lower, *upper);
}

TEST(Hex, RefusesMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "encoding/hex: odd length hex string"},
      {"zz", "encoding/hex: invalid byte: U+007A"},
      {"0g", "encoding/hex: invalid byte: U+0067"},
  };
  for (const auto& c : cases) {
    auto r = FromHex(c.text);
    ASSERT_TRUE(r.Failed()) << c.text;
    EXPECT_EQ(r.Err().Text(), c.error);
  }
}

TEST(Error, EmptyTextMeansSuccess) {
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Error("x"));
  EXPECT_EQ(Error::Format("Unsupported message type <{}>", 16).Text(), "Unsupported message type <16>");
  Result<int> failed = Error("boom");
  EXPECT_TRUE(failed.Failed());
  Result<int> ok = 5;
  EXPECT_EQ(*ok, 5);
}

TEST(Bounds, FitsInNeverWraps) {
  EXPECT_TRUE(FitsIn(30, 9, 21));
  EXPECT_FALSE(FitsIn(30, 10, 21));
  EXPECT_FALSE(FitsIn(30, 0xffffffffu, 2));
  EXPECT_FALSE(FitsIn(30, 31, 0));
  EXPECT_TRUE(FitsIn(30, 30, 0));
}

}  // namespace
}  // namespace varkel
