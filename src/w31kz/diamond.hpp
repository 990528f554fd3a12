#pragma once
// The diamond-name test.

#include <string_view>

namespace varkel::w31kz {

// Six capitals from the diamond letters, nothing else.
bool IsDiamondValueString(std::string_view text);

}  // namespace varkel::w31kz
