#pragma once
// Byte buffers and hexadecimal text, shared by every package.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.hpp"

namespace varkel {

using Buffer = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
inline Buffer ToBuffer(std::string_view text) {
  return Buffer(text.begin(), text.end());
}

// Lower-case hexadecimal, two digits a byte.
std::string ToHex(ByteView bytes);
// Accepts digits of either case; an odd length or a non-digit is an error.
Result<Buffer> FromHex(std::string_view text);

// Whether [pos, pos + width) lies inside a buffer of `length` bytes, computed
// without 32-bit wrap-around.
inline bool FitsIn(uint64_t length, uint64_t pos, uint64_t width) {
  return pos <= length && width <= length - pos;
}

}  // namespace varkel
