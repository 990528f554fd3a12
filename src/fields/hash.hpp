#pragma once
// The hash of signed content and its half-checker.

#include "fields/byte_strings.hpp"
#include "platform/core/bytes.hpp"

namespace varkel::fields {

// SHA3-256 of the bytes. Every signed document and bill is hashed with it.
// A failure of the hashing library ends the process rather than hand back a
// wrong digest that could be signed.
Bytes32 CalculateHash(ByteView data);

}  // namespace varkel::fields
