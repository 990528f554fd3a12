#pragma once
// Fixed-length byte strings Bytes2 .. Bytes64.
//
// Naming: each keeps its bytes in the public member `Bytes`, which may hold
// any number of bytes in memory; on the wire it is exactly N bytes (copied
// into N zero bytes: a shorter value is zero-padded, a longer one cut). They
// are built implicitly from a Buffer or a ByteView (`Bytes32 h = buf;`).

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "fields/integers.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

namespace detail {

inline constexpr const char* kBytesSeekError = "[bytesParse] seek out of buf len.";

// The one byte-string writer: `held` copied into `width` zero bytes.
inline void BytesSerialize(const Buffer& held, uint32_t width, Buffer& out) {
  size_t take = std::min<size_t>(held.size(), width);
  out.insert(out.end(), held.begin(), held.begin() + static_cast<ptrdiff_t>(take));
  out.insert(out.end(), width - take, uint8_t{0});
}

// The one byte-string reader: a copy of `width` bytes at pos.
inline Error BytesParse(ByteView buf, uint32_t pos, uint32_t width, Buffer& out) {
  if (!FieldFits(buf.size(), pos, width)) return Error(kBytesSeekError);
  out.assign(buf.begin() + pos, buf.begin() + pos + width);
  return Ok();
}

// Exactly `width` bytes, zero-padded or cut.
inline Buffer FixedCopy(const Buffer& held, uint32_t width) {
  Buffer out;
  out.reserve(width);
  BytesSerialize(held, width, out);
  return out;
}

template <uint32_t N>
class FixedBytes {
 public:
  static constexpr uint32_t kWidth = N;

  Buffer Bytes;

  FixedBytes() = default;
  FixedBytes(Buffer bytes) : Bytes(std::move(bytes)) {}  // NOLINT(google-explicit-constructor)
  FixedBytes(ByteView bytes) : Bytes(bytes.begin(), bytes.end()) {}  // NOLINT(google-explicit-constructor)

  uint32_t Size() const { return N; }
  Result<Buffer> Serialize() const { return FixedCopy(Bytes, N); }
  Error SerializeTo(Buffer& out) const {
    BytesSerialize(Bytes, N, out);
    return Ok();
  }
  Result<uint32_t> Parse(ByteView buf, uint32_t pos) {
    if (Error err = BytesParse(buf, pos, N, Bytes)) return err;
    return pos + N;
  }

  // The held bytes, whatever their number, in lower-case hexadecimal.
  std::string ToHex() const { return varkel::ToHex(Bytes); }

  friend bool operator==(const FixedBytes&, const FixedBytes&) = default;
};

}  // namespace detail

class Bytes2 : public detail::FixedBytes<2> {
 public:
  using FixedBytes::FixedBytes;
  Bytes2 Copy() const { return Bytes2(detail::FixedCopy(Bytes, kWidth)); }
};
class Bytes3 : public detail::FixedBytes<3> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes4 : public detail::FixedBytes<4> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes5 : public detail::FixedBytes<5> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes6 : public detail::FixedBytes<6> {
 public:
  using FixedBytes::FixedBytes;
  // The held bytes as text, unchanged.
  std::string Name() const { return std::string(Bytes.begin(), Bytes.end()); }
};
class Bytes8 : public detail::FixedBytes<8> {
 public:
  using FixedBytes::FixedBytes;
  // Same bytes and the same number of them.
  bool Equal(const Bytes8& other) const { return Bytes == other.Bytes; }
};
class Bytes10 : public detail::FixedBytes<10> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes12 : public detail::FixedBytes<12> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes14 : public detail::FixedBytes<14> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes15 : public detail::FixedBytes<15> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes16 : public detail::FixedBytes<16> {
 public:
  using FixedBytes::FixedBytes;
  bool Equal(const Bytes16& other) const { return Bytes == other.Bytes; }
};
class Bytes17 : public detail::FixedBytes<17> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes18 : public detail::FixedBytes<18> {
 public:
  using FixedBytes::FixedBytes;
};
// An address. Its readable form lives with the address code (address.hpp).
class Bytes21 : public detail::FixedBytes<21> {
 public:
  using FixedBytes::FixedBytes;
  Bytes21 Copy() const { return Bytes21(detail::FixedCopy(Bytes, kWidth)); }
  bool Equal(const Bytes21& other) const { return Bytes == other.Bytes; }
  bool NotEqual(const Bytes21& other) const { return !Equal(other); }
  // A value is present and holds exactly 21 bytes.
  bool IsValid() const { return Bytes.size() == kWidth; }
};
class Bytes24 : public detail::FixedBytes<24> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes32 : public detail::FixedBytes<32> {
 public:
  using FixedBytes::FixedBytes;
  bool Equal(const Bytes32& other) const { return Bytes == other.Bytes; }
  // The first 16 bytes (zero-filled when shorter): how documents refer to
  // one another.
  Bytes16 GetHalfChecker() const {
    return Bytes16(detail::FixedCopy(Bytes, Bytes16::kWidth));
  }
  // The first 8 bytes (zero-filled when shorter).
  Bytes8 GetNonceChecker() const {
    return Bytes8(detail::FixedCopy(Bytes, Bytes8::kWidth));
  }
  // Whether any byte is non-zero.
  bool NotZeroBlank() const {
    return std::any_of(Bytes.begin(), Bytes.end(), [](uint8_t b) { return b != 0; });
  }
};
class Bytes33 : public detail::FixedBytes<33> {
 public:
  using FixedBytes::FixedBytes;
};
class Bytes64 : public detail::FixedBytes<64> {
 public:
  using FixedBytes::FixedBytes;
};

}  // namespace varkel::fields
