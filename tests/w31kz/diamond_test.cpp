#include <gtest/gtest.h>

#include "w31kz/diamond.hpp"

namespace varkel::w31kz {
namespace {

TEST(Diamond, Recognises) {
  struct Case {
    std::string text;
    bool diamond;
  } cases[] = {
      {"WTYUIA", true},
      {"NNNNNN", true},
      {"HXVMEK", true},
      {"BSZNWT", true},
      {"wtyuia", false},
      {"WTYUI", false},
      {"WTYUIAH", false},
      {"WTYUIO", false},
      {"QTYUIA", false},
      {"0TYUIA", false},  // the table's first character is no letter
      {"", false},
      {std::string("WTY\0IA", 6), false},
      // Non-ASCII characters whose low 8 bits are diamond letters.
      {"WTY\xc5\x97IA", false},   // U+0157 in 7 bytes
      {"WT\xc5\x97IA", false},    // 6 bytes holding one two-byte character
      {"WTYUI\xd7", false},       // invalid UTF-8
      {"\xef\xbc\xb7TYU", false}, // full-width W
  };
  for (const auto& c : cases) EXPECT_EQ(IsDiamondValueString(c.text), c.diamond) << c.text;
}

}  // namespace
}  // namespace varkel::w31kz
