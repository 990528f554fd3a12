#pragma once
// An optional satoshi amount behind a presence byte.

#include <cstdint>

#include "fields/integers.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

class SatoshiVariation {
 public:
  Bool NotEmpty;
  VarUint8 ValueSAT;

  SatoshiVariation() = default;

  // ValueSAT when present, else 0.
  uint64_t GetRealSatoshi() const { return NotEmpty.Check() ? ValueSAT.V : 0; }

  uint32_t Size() const { return NotEmpty.Check() ? 9 : 1; }
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  // A zero presence byte leaves ValueSAT as it was.
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  friend bool operator==(const SatoshiVariation&, const SatoshiVariation&) = default;
};

// The absent value: both fields 0.
SatoshiVariation NewEmptySatoshiVariation();

}  // namespace varkel::fields
