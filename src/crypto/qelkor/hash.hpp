#pragma once
// Hash primitives from OpenSSL's EVP interface.

#include <array>
#include <cstdint>

#include "platform/core/bytes.hpp"

namespace varkel::qelkor {

std::array<uint8_t, 32> Sha256(ByteView data);
std::array<uint8_t, 20> Ripemd160(ByteView data);

}  // namespace varkel::qelkor
