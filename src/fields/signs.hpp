#pragma once
// Signature entries: one public key with its signature, and a counted list.
// A signer's address is derived by the address code (address.hpp).

#include <cstdint>
#include <utility>
#include <vector>

#include "fields/byte_strings.hpp"
#include "fields/integers.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

// A 33-byte compressed public key, then the 64-byte signature (R then S).
// Always written as exactly 97 bytes (zero-padded or cut), so the encoding
// always matches Size.
class Sign {
 public:
  static constexpr uint32_t kWireSize = 33 + 64;

  Bytes33 PublicKey;
  Bytes64 Signature;

  Sign() = default;
  Sign(Bytes33 publicKey, Bytes64 signature)
      : PublicKey(std::move(publicKey)), Signature(std::move(signature)) {}

  uint32_t Size() const { return kWireSize; }
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  friend bool operator==(const Sign&, const Sign&) = default;
};

// The placeholder of a slot not signed yet: 33 and 64 zero bytes.
Sign CreateEmptySign();

// A one-byte count, then that many entries. Invariant: Signs holds at least
// Count entries (Serialize writes the first Count and refuses fewer).
class SignListMax255 {
 public:
  static constexpr uint32_t kMaxCount = 255;

  VarUint1 Count;
  std::vector<Sign> Signs;

  // Adds the entry and raises Count; refuses a 256th entry.
  Error Append(Sign entry);

  uint32_t Size() const { return 1 + Sign::kWireSize * Count.V; }
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  // A zero count clears Signs.
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  friend bool operator==(const SignListMax255&, const SignListMax255&) = default;
};

}  // namespace varkel::fields
