#include "w31kz/diamond.hpp"

namespace varkel::w31kz {

namespace {
// The first character is not a diamond letter and is never matched.
constexpr char kDiamondLetters[] = "0WTYUIAHXVMEKBSZN";
}  // namespace

bool IsDiamondValueString(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text) {
    // Bytes of 0x80 and above belong to non-ASCII characters and never pass.
    bool found = false;
    for (int i = 1; i < 17; ++i) found = found || c == kDiamondLetters[i];
    if (!found) return false;
  }
  return true;
}

}  // namespace varkel::w31kz
