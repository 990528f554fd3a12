#pragma once
// Length-prefixed texts: StringMax255 (1-byte prefix), StringMax65535
// (2 bytes), StringMax16777215 (3 bytes).
//
// Naming: `Len` is the stored length that the prefix carries, `Str` the text
// as bytes (no character set imposed). Invariants checked by Serialize:
// Len equals the byte length of Str (unless Len is 0, which writes the prefix
// alone) and Len fits the type's largest text.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fields/integers.hpp"
#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

namespace detail {

inline constexpr const char* kStrLenghtError = "Str lenght error";
inline constexpr const char* kStrLengthError = "Str length error";

struct Text255Traits {
  using LenType = VarUint1;
  static constexpr uint32_t kMax = 255;
  static constexpr const char* kSeekError = "[StringMax255.Parse] seek out of buf len.";
  static constexpr const char* kShortError = kStrLenghtError;
};
struct Text65535Traits {
  using LenType = VarUint2;
  static constexpr uint32_t kMax = 65535;
  static constexpr const char* kSeekError = "[StringMax65535.Parse] seek out of buf len.";
  static constexpr const char* kShortError = kStrLengthError;
};
struct Text16777215Traits {
  using LenType = VarUint3;
  static constexpr uint32_t kMax = 16777215;
  static constexpr const char* kSeekError = "[StringMax16777215.Parse] seek out of buf len.";
  static constexpr const char* kShortError = kStrLenghtError;
};

template <typename Traits>
class TextOf {
 public:
  using LenType = typename Traits::LenType;
  static constexpr uint32_t kMaxLen = Traits::kMax;
  static constexpr uint32_t kPrefixWidth = LenType::kWidth;

  LenType Len;
  std::string Str;

  TextOf() = default;
  // Len is the text's byte length capped at the largest text; Str is the
  // whole text, so an over-long one is refused by Serialize.
  TextOf(std::string_view text)  // NOLINT(google-explicit-constructor)
      : Len(static_cast<decltype(LenType::V)>(std::min<size_t>(text.size(), kMaxLen))), Str(text) {}

  const std::string& Value() const { return Str; }

  uint32_t Size() const {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{Len.V} + kPrefixWidth, UINT32_MAX));
  }
  Result<Buffer> Serialize() const {
    Buffer out;
    if (Error err = SerializeTo(out)) return err;
    return out;
  }
  Error SerializeTo(Buffer& out) const {
    if (Len.V > kMaxLen) return Error::Format("Str length {} exceeds {} bytes", Len.V, kMaxLen);
    if (Len.V != 0 && Str.size() != Len.V) return Error(kStrLenghtError);
    (void)Len.SerializeTo(out);
    if (Len.V != 0) out.insert(out.end(), Str.begin(), Str.end());
    return Ok();
  }
  Result<uint32_t> Parse(ByteView buf, uint32_t pos) {
    if (pos >= buf.size()) return Error(Traits::kSeekError);
    Result<uint32_t> behind = Len.Parse(buf, pos);
    if (!behind.Ok()) return behind;
    uint32_t at = *behind;
    if (Len.V == 0) {
      Str.clear();  // never keep an earlier text behind a zero length
      return at;
    }
    if (!FieldFits(buf.size(), at, Len.V)) return Error(Traits::kShortError);
    Str.assign(reinterpret_cast<const char*>(buf.data()) + at, Len.V);
    return at + Len.V;
  }

  friend bool operator==(const TextOf&, const TextOf&) = default;
};

}  // namespace detail

class StringMax255 : public detail::TextOf<detail::Text255Traits> {
 public:
  using TextOf::TextOf;
};
class StringMax65535 : public detail::TextOf<detail::Text65535Traits> {
 public:
  using TextOf::TextOf;
};
class StringMax16777215 : public detail::TextOf<detail::Text16777215Traits> {
 public:
  using TextOf::TextOf;
};

inline StringMax255 CreateStringMax255(std::string_view text) { return StringMax255(text); }
inline StringMax65535 CreateStringMax65535(std::string_view text) { return StringMax65535(text); }

}  // namespace varkel::fields
