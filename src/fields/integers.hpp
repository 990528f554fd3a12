#pragma once
// Fixed-width big-endian unsigned integers and the one-byte flag.
//
// Naming: each integer type keeps its number in the public member `V` and is
// built implicitly from a plain integer (`VarUint4 n = 7;`). `Bool` keeps its
// byte in `V` as well; `Value()` returns that byte. The wire form of a
// VarUintN is exactly N bytes: the low N bytes of the number, higher bytes
// dropped on writing.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

class SatoshiVariation;

namespace detail {

inline constexpr const char* kVarIntSeekError = "[varIntParse] seek out of buf len.";

// Positions are 32-bit: a field that would end past 2^32-1 counts as
// running off the buffer, even when the buffer itself is longer.
inline bool FieldFits(size_t length, uint32_t pos, uint64_t width) {
  return FitsIn(std::min<uint64_t>(length, UINT32_MAX), pos, width);
}

// The one integer reader: N bytes big-endian at pos.
inline Error VarIntParse(ByteView buf, uint32_t pos, uint32_t width, uint64_t& out) {
  if (!FieldFits(buf.size(), pos, width)) return Error(kVarIntSeekError);
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v = (v << 8) | buf[pos + i];
  out = v;
  return Ok();
}

// The one integer writer: the low `width` bytes, most significant first.
inline void VarIntSerialize(uint64_t value, uint32_t width, Buffer& out) {
  for (uint32_t i = width; i > 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * (i - 1))));
}

template <uint32_t N, typename T>
class VarUintOf {
 public:
  static constexpr uint32_t kWidth = N;

  T V = 0;

  constexpr VarUintOf() = default;
  constexpr VarUintOf(T v) : V(v) {}  // NOLINT(google-explicit-constructor)

  uint32_t Size() const { return N; }
  Result<Buffer> Serialize() const {
    Buffer out;
    out.reserve(N);
    VarIntSerialize(V, N, out);
    return out;
  }
  Error SerializeTo(Buffer& out) const {
    VarIntSerialize(V, N, out);
    return Ok();
  }
  Result<uint32_t> Parse(ByteView buf, uint32_t pos) {
    uint64_t v = 0;
    if (Error err = VarIntParse(buf, pos, N, v)) return err;
    V = static_cast<T>(v);
    return pos + N;
  }

  friend bool operator==(const VarUintOf&, const VarUintOf&) = default;
  friend auto operator<=>(const VarUintOf&, const VarUintOf&) = default;
};

}  // namespace detail

class VarUint1 : public detail::VarUintOf<1, uint8_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint2 : public detail::VarUintOf<2, uint16_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint3 : public detail::VarUintOf<3, uint32_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint4 : public detail::VarUintOf<4, uint32_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint5 : public detail::VarUintOf<5, uint64_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint6 : public detail::VarUintOf<6, uint64_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint7 : public detail::VarUintOf<7, uint64_t> {
 public:
  using VarUintOf::VarUintOf;
};
class VarUint8 : public detail::VarUintOf<8, uint64_t> {
 public:
  using VarUintOf::VarUintOf;

  // Decimal digits.
  std::string ToString() const;
  // 0 gives the absent value, any other count a present one (satoshi.hpp).
  SatoshiVariation GetSatoshiVariation() const;
};

// A one-byte flag; any non-zero byte is true and is kept as read.
class Bool {
 public:
  uint8_t V = 0;

  Bool() = default;
  explicit Bool(bool b) : V(b ? 1 : 0) {}
  // A flag holding exactly this byte (as read from the wire).
  static Bool FromByte(uint8_t byte) {
    Bool b;
    b.V = byte;
    return b;
  }

  bool Check() const { return V != 0; }
  bool Is(bool b) const { return Check() == b; }
  void Set(bool b) { V = b ? 1 : 0; }
  uint8_t Value() const { return V; }

  uint32_t Size() const { return 1; }
  Result<Buffer> Serialize() const { return Buffer{V}; }
  Error SerializeTo(Buffer& out) const {
    out.push_back(V);
    return Ok();
  }
  Result<uint32_t> Parse(ByteView buf, uint32_t pos) {
    uint64_t v = 0;
    if (Error err = detail::VarIntParse(buf, pos, 1, v)) return err;
    V = static_cast<uint8_t>(v);
    return pos + 1;
  }

  friend bool operator==(const Bool&, const Bool&) = default;
};

}  // namespace varkel::fields
