#pragma once
// The currency amount: sign(Dist) x N x 10^Unit base units, N the big-endian
// number in Numeral. 1 Quvo is 10^248 base units.
//
// Naming: the public members `Unit`, `Dist` and `Numeral` are the byte form
// as held. Amounts parsed from the wire are kept exactly as read (never
// normalised), because signatures are checked over the re-serialised bytes;
// every constructor, Add and Sub produce the normal form (trailing decimal
// zeros moved into Unit, at most 255; no leading zero bytes; at most 127
// numeral bytes).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <gmpxx.h>

#include "platform/core/bytes.hpp"
#include "platform/core/error.hpp"

namespace varkel::fields {

inline constexpr uint8_t kQuvoUnit = 248;     // unit of whole Quvo
inline constexpr uint8_t kQuvoStepUnit = 240;  // unit of 10^-8 Quvo

class Amount {
 public:
  uint8_t Unit = 0;
  int8_t Dist = 0;
  Buffer Numeral;

  // The empty amount.
  Amount() = default;
  // The form exactly as given (not normalised).
  Amount(uint8_t unit, int8_t dist, Buffer numeral) : Unit(unit), Dist(dist), Numeral(std::move(numeral)) {}

  // Byte form: Unit, Dist (two's complement), the numeral bytes as held.
  uint32_t Size() const { return static_cast<uint32_t>(2 + Numeral.size()); }
  Result<Buffer> Serialize() const;
  Error SerializeTo(Buffer& out) const;
  Result<uint32_t> Parse(ByteView buf, uint32_t pos);

  // The value in base units.
  mpz_class GetValue() const;
  // True when Unit is 0, Dist is 0 or the numeral is empty.
  bool IsEmpty() const;
  bool IsNotEmpty() const { return !IsEmpty(); }
  // The sign of the value, for every unit.
  bool IsPositive() const;
  bool IsNegative() const;
  // Same stored form (not the same value).
  bool Equal(const Amount& other) const;
  bool NotEqual(const Amount& other) const { return !Equal(other); }
  // Compare the values.
  bool LessThan(const Amount& other) const;
  bool MoreThan(const Amount& other) const;
  Amount Copy() const { return *this; }

  // Normalised sum and difference; "Amount too big" when out of range.
  Result<Amount> Add(const Amount& other) const;
  Result<Amount> Sub(const Amount& other) const;

  // Mark, "-" when negative, N with "," between groups of three, ":", Unit.
  std::string ToFinStringWithMark(std::string_view mark) const;
  // The same with the mark "₰".
  std::string ToFinString() const;
  // The value in Quvo (an amount of unit 0 is taken as N Quvo), to a
  // precision of at least 64 bits and the bit length of N.
  mpf_class ToQuvoBigFloat() const;
  // The same, as the nearest double.
  double ToQuvo() const;
  // The exact value in Quvo cut toward zero to 8 decimals, without trailing
  // zeros ("1.5", "0.00000005", "1200").
  std::string ToQuvoString() const;
  std::string ToQuvoOrFinString(bool quvo) const { return quvo ? ToQuvoString() : ToFinString(); }
  // Fin text whose digits are grouped in blocks of eight decimal positions
  // (..., 256-263, 248-255, ...): 123456789 at 248 reads ₰1,23456789:248.
  std::string ToFinStringWithMarkBySegmentSplit(std::string_view mark) const;

  // Cuts N to at most `digitLimit` decimal digits (limit at least 1), the
  // dropped digits moved into the unit; with roundUp each division adds 1.
  // Returns the amount (always positive) and whether it changed.
  Result<std::pair<Amount, bool>> CompressForMainNumLen(uint32_t digitLimit, bool roundUp) const;
  // Cuts the numeral to at most 9 bytes (so the byte form takes at most 11),
  // keeping the sign. The result is not normalised. Returns the amount and
  // whether it changed.
  Result<std::pair<Amount, bool>> EllipsisDecimalFor11SizeStore() const;

  friend bool operator==(const Amount&, const Amount&) = default;
};

// The normal form of an integer number of base units.
Result<Amount> NewAmountByBigInt(const mpz_class& value);
// The normal form of value x 10^unit; `value` is left unchanged.
Result<Amount> NewAmountByBigIntWithUnit(const mpz_class& value, uint8_t unit);
Amount NewEmptyAmount();
// Fin text when the text holds ":", else a decimal number of Quvo.
Result<Amount> NewAmountFromString(std::string_view text);
// "₰1,234:248", "VKQ 1234:248", "kjz-5:240", "1234:248"; any letter case,
// blanks and commas ignored. Every malformed text gives "format error".
Result<Amount> NewAmountFromFinString(std::string_view text);
// A decimal number of Quvo (sign, digits, point, exponent), read exactly and
// cut toward zero to 8 decimals. Infinity, not-a-number, negative values and
// counts past 64 bits are refused.
Result<Amount> NewAmountFromQuvoStringUnsafe(std::string_view text);
// x Quvo as (x * 10000) * 10000 in double arithmetic, cut toward zero to
// steps of 10^-8 Quvo; refuses what has no such count.
Result<Amount> NewAmountFromQuvoUnsafe(double quvo);

}  // namespace varkel::fields
