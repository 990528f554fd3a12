/*
 * Holds signed integers as a numeral times a power of ten and converts them to and from bytes,
 * text and floating point. The value is Numeral, read big-endian, times 10^Unit; the sign of Dist
 * is the sign of the value and its magnitude is the numeral's length in bytes. Arithmetic expands
 * both sides with GetValue and goes back through NewAmountByBigInt, which moves trailing zeros
 * into the unit and enforces the size limit. The text and double readers end in that same
 * function, so equal values read by them get equal fields.
 */
#include "fields/amount.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "fields/integers.hpp"

namespace varkel::fields {

namespace {

constexpr const char* kTooBig = "Amount too big";
constexpr const char* kFormatError = "format error";
constexpr std::string_view kCurrencySign = "\xE2\x82\xB0";  // ₰
// Dist is an int8_t that carries both length and sign, so 127 bytes is the longest numeral whose
// length can be stored with either sign.
constexpr uint32_t kMaxNumeralBytes = 127;

mpz_class FromBigEndian(const Buffer& bytes) {
  mpz_class n;
  // Most significant byte first, one byte per word, no unused bits; an empty buffer skips the
  // import and leaves 0.
  if (!bytes.empty()) mpz_import(n.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return n;
}

// Magnitude as big-endian bytes without leading zero bytes (0 gives none).
Buffer ToBigEndian(const mpz_class& n) {
  if (n == 0) return {};
  // Bits rounded up to whole bytes: 256 has 9 bits and takes 2 bytes.
  Buffer out((mpz_sizeinbase(n.get_mpz_t(), 2) + 7) / 8);
  size_t written = 0;
  mpz_export(out.data(), &written, 1, 1, 1, 0, n.get_mpz_t());
  out.resize(written);
  return out;
}

mpz_class PowerOfTen(unsigned long exponent) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, exponent);
  return p;
}

// N in decimal, "0" for an empty numeral.
std::string NumeralDigits(const Buffer& numeral) { return FromBigEndian(numeral).get_str(10); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, then at least one digit and nothing else.
bool IsSignedDecimal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Decimal exponent of the value in Quvo for reading N: unit 0 is taken as N
// Quvo, as it always has been shown.
long QuvoExponent(uint8_t unit) { return unit == 0 ? 0 : static_cast<long>(unit) - kQuvoUnit; }

}  // namespace

Result<Buffer> Amount::Serialize() const {
  Buffer out;
  out.reserve(Size());
  (void)SerializeTo(out);
  return out;
}

// -1500 is held as 15 times 10^2 and written as 02 FF 0F. A reader takes the numeral's length from
// Dist, so the two must agree when this is called.
Error Amount::SerializeTo(Buffer& out) const {
  out.push_back(Unit);
  out.push_back(static_cast<uint8_t>(Dist));
  out.insert(out.end(), Numeral.begin(), Numeral.end());
  return Ok();
}

Result<uint32_t> Amount::Parse(ByteView buf, uint32_t pos) {
  if (!detail::FieldFits(buf.size(), pos, 2)) return Error("buf length not less than 2.");
  uint8_t unit = buf[pos];
  auto dist = static_cast<int8_t>(buf[pos + 1]);
  // Widening to int before abs matters for -128, whose magnitude does not fit in an int8_t.
  uint32_t n = static_cast<uint32_t>(std::abs(static_cast<int>(dist)));  // 128 for -128
  if (!detail::FieldFits(buf.size(), pos + 2, n)) return Error("buf length error.");
  // The fields are set only after both length checks, so a failed parse leaves the amount as it
  // was. The numeral is kept as read, leading zero bytes included.
  Unit = unit;
  Dist = dist;
  Numeral.assign(buf.begin() + pos + 2, buf.begin() + pos + 2 + n);
  return pos + 2 + n;
}

mpz_class Amount::GetValue() const {
  // A zero Dist means zero whatever the numeral holds.
  if (Dist == 0) return 0;
  mpz_class v = FromBigEndian(Numeral) * PowerOfTen(Unit);
  if (Dist < 0) v = -v;
  return v;
}

// Not a test for zero: unit 0 counts as empty here, although 5 at unit 0 has the value 5 in
// GetValue.
bool Amount::IsEmpty() const { return Unit == 0 || Dist == 0 || Numeral.empty(); }

// The numeral is checked too, because one made of zero bytes has a length in Dist but no value.
bool Amount::IsPositive() const { return Dist > 0 && FromBigEndian(Numeral) != 0; }

bool Amount::IsNegative() const { return Dist < 0 && FromBigEndian(Numeral) != 0; }

// Compares the stored form, not the value: 10 at unit 0 and 1 at unit 1 are not Equal, while
// neither is LessThan the other.
bool Amount::Equal(const Amount& other) const {
  return Unit == other.Unit && Dist == other.Dist && Numeral == other.Numeral;
}

bool Amount::LessThan(const Amount& other) const { return GetValue() < other.GetValue(); }

bool Amount::MoreThan(const Amount& other) const { return GetValue() > other.GetValue(); }

// Fails when the sum needs more than 127 numeral bytes after its trailing zeros are taken out:
// 2^1016 - 1 plus 1 needs 128 and is refused.
Result<Amount> Amount::Add(const Amount& other) const {
  return NewAmountByBigInt(GetValue() + other.GetValue());
}

Result<Amount> Amount::Sub(const Amount& other) const {
  return NewAmountByBigInt(GetValue() - other.GetValue());
}

std::string Amount::ToFinStringWithMark(std::string_view mark) const {
  std::string digits = NumeralDigits(Numeral);
  std::string grouped;
  grouped.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits still to come form whole groups of three: 1234567 has 6 left
    // at i = 1 and 3 left at i = 4, giving 1,234,567.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return fmt::format("{}{}{}:{}", mark, Dist < 0 ? "-" : "", grouped, Unit);
}

std::string Amount::ToFinString() const { return ToFinStringWithMark(kCurrencySign); }

std::string Amount::ToFinStringWithMarkBySegmentSplit(std::string_view mark) const {
  std::string digits = NumeralDigits(Numeral);
  // Digit i (from the left) stands for decimal position Unit + (size-1-i).
  // Blocks of eight positions from 272-279 downward to the block of Unit;
  // positions from 280 up are left out.
  std::string blocks;
  const long last = static_cast<long>(digits.size()) - 1;
  // For 12345 at unit 246, the block at 248 holds positions 248 to 250 as 123 and the block at 240
  // holds 246 and 247 as 45, so the text is 123,45:246. The lower bound rounds the unit down to a
  // multiple of 8.
  for (long start = 272; start >= static_cast<long>(Unit) - static_cast<long>(Unit) % 8; start -= 8) {
    std::string block;
    for (long p = std::max<long>(start, Unit); p <= start + 7; ++p) {
      long index = last - (p - Unit);
      if (index < 0) break;
      block.insert(block.begin(), digits[static_cast<size_t>(index)]);
    }
    if (block.empty()) continue;
    if (!blocks.empty()) blocks.push_back(',');
    blocks += block;
  }
  return fmt::format("{}{}{}:{}", mark, Dist < 0 ? "-" : "", blocks, Unit);
}

mpf_class Amount::ToQuvoBigFloat() const {
  mpz_class n = FromBigEndian(Numeral);
  // Enough bits for the numeral itself, and at least 64; after scaling, bits beyond this precision
  // may be lost.
  mp_bitcnt_t precision = std::max<mp_bitcnt_t>(64, mpz_sizeinbase(n.get_mpz_t(), 2));
  mpf_class out(0, precision);
  if (Dist == 0 || n == 0) return out;
  long exponent = QuvoExponent(Unit);
  if (exponent >= 0) {
    mpz_class whole = n * PowerOfTen(static_cast<unsigned long>(exponent));
    out = mpf_class(whole, precision);
  } else {
    mpq_class q(n, PowerOfTen(static_cast<unsigned long>(-exponent)));
    // GMP expects fractions in lowest terms, and numeral and power of ten can share factors, as in
    // 10/100.
    q.canonicalize();
    out = mpf_class(q, precision);
  }
  if (Dist < 0) out = -out;
  return out;
}

double Amount::ToQuvo() const {
  mpz_class n = FromBigEndian(Numeral);
  if (Dist == 0 || n == 0) return 0.0;
  // strtod rounds a decimal text correctly, and a text without a point reads
  // the same in every locale.
  std::string text = fmt::format("{}{}e{}", Dist < 0 ? "-" : "", n.get_str(10), QuvoExponent(Unit));
  // A value beyond the range of a double comes back as infinity, not as an error.
  return std::strtod(text.c_str(), nullptr);
}

std::string Amount::ToQuvoString() const {
  mpz_class n = FromBigEndian(Numeral);
  if (Dist == 0) n = 0;
  // Whole steps of 10^-8 Quvo, cut toward zero.
  long shift = QuvoExponent(Unit) + 8;
  mpz_class steps = shift >= 0 ? n * PowerOfTen(static_cast<unsigned long>(shift))
                               : mpz_class(n / PowerOfTen(static_cast<unsigned long>(-shift)));
  // Returning before the sign is added keeps a tiny negative amount from showing as -0.
  if (steps == 0) return "0";
  mpz_class whole = steps / 100000000;
  unsigned long fraction = mpz_class(steps % 100000000).get_ui();
  std::string text = (Dist < 0 ? "-" : "") + whole.get_str(10);
  if (fraction != 0) {
    // The padding keeps the zeros after the point: 105000000 steps split into 1 and 5000000, which
    // becomes 05000000 and then 1.05.
    std::string digits = fmt::format("{:08d}", fraction);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

Result<std::pair<Amount, bool>> Amount::CompressForMainNumLen(uint32_t digitLimit, bool roundUp) const {
  if (digitLimit == 0) return Error("digit limit must be at least 1");
  mpz_class n = FromBigEndian(Numeral);
  const mpz_class bound = PowerOfTen(digitLimit);
  // The flag in the result tells whether the amount was shortened; here it comes back as it was.
  if (n < bound) return std::pair{*this, false};
  uint32_t k = 0;
  // With limit 3, 12345 goes to 1234 and then 123, with k = 2. Rounding up adds one after each
  // division, even an exact one, giving 1235 and then 124. Such a step can reach the bound again:
  // 9999 becomes 1000 and needs a second pass, which ends at 101.
  while (n >= bound) {
    n /= 10;
    if (roundUp) n += 1;
    ++k;
  }
  // Checked in 32 bits, before the cast to a one-byte unit could wrap.
  if (uint32_t{Unit} + k > 255) return Error("bill.Unit too much long.");
  Result<Amount> shortened = NewAmountByBigIntWithUnit(n, static_cast<uint8_t>(Unit + k));
  if (!shortened.Ok()) return shortened.Err();
  return std::pair{std::move(shortened).Value(), true};
}

// Fits the amount into 11 bytes: one for the unit, one for Dist and at most 9 of numeral. Digits
// are cut toward zero, and the flag tells whether that happened. 2^72 needs 10 bytes; one division
// by ten brings it to 9 and raises the unit by one. The result is built directly, so zeros at the
// end of the shortened numeral stay there and are not moved into the unit.
Result<std::pair<Amount, bool>> Amount::EllipsisDecimalFor11SizeStore() const {
  if (Numeral.size() < 10) return std::pair{*this, false};
  mpz_class n = FromBigEndian(Numeral);
  uint32_t unit = Unit;
  Buffer bytes;
  do {
    n /= 10;
    ++unit;
    if (unit > 255) return Error("Amount is too big.");
    bytes = ToBigEndian(n);
  } while (bytes.size() > 9);
  // Read before the buffer is moved into the new amount.
  auto length = static_cast<int8_t>(bytes.size());
  return std::pair{Amount(static_cast<uint8_t>(unit), Dist < 0 ? static_cast<int8_t>(-length) : length,
                          std::move(bytes)),
                   true};
}

// Gives a value its one stored form: -1500 becomes numeral 15, unit 2 and Dist -1, and zero
// becomes the default amount. Zeros beyond the 255 that a unit can count stay in the numeral.
Result<Amount> NewAmountByBigInt(const mpz_class& value) {
  if (value == 0) return Amount();
  mpz_class rest = abs(value);
  uint32_t zeros = 0;
  // Nineteen zeros at a time first (10^19 fits in an unsigned long), then
  // one at a time up to the 255 a unit can hold.
  constexpr unsigned long kTenTo19 = 10000000000000000000UL;
  // At most 13 rounds, since 13 x 19 = 247 and one more would pass 255; the loop below takes the
  // remaining 8.
  while (zeros + 19 <= 255 && mpz_divisible_ui_p(rest.get_mpz_t(), kTenTo19) != 0) {
    mpz_divexact_ui(rest.get_mpz_t(), rest.get_mpz_t(), kTenTo19);
    zeros += 19;
  }
  while (zeros < 255 && mpz_divisible_ui_p(rest.get_mpz_t(), 10) != 0) {
    mpz_divexact_ui(rest.get_mpz_t(), rest.get_mpz_t(), 10);
    ++zeros;
  }
  // This limit also keeps the cast of the length to int8_t from wrapping.
  if ((mpz_sizeinbase(rest.get_mpz_t(), 2) + 7) / 8 > kMaxNumeralBytes) return Error(kTooBig);
  Buffer numeral = ToBigEndian(rest);
  auto length = static_cast<int8_t>(numeral.size());
  return Amount(static_cast<uint8_t>(zeros), value < 0 ? static_cast<int8_t>(-length) : length, std::move(numeral));
}

// The given unit is a scale, not the unit of the result: 1500 at unit 3 is stored as 15 at unit 5.
Result<Amount> NewAmountByBigIntWithUnit(const mpz_class& value, uint8_t unit) {
  return NewAmountByBigInt(value * PowerOfTen(unit));
}

Amount NewEmptyAmount() { return Amount(); }

// A colon separates numeral and unit in the fin form, so its presence picks the parser.
Result<Amount> NewAmountFromString(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return NewAmountFromFinString(text);
  return NewAmountFromQuvoStringUnsafe(text);
}

Result<Amount> NewAmountFromFinString(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  // Spaces and commas are dropped wherever they stand, which lets grouped output be read back, and
  // ASCII letters are raised so that prefixes match in either case.
  for (char c : input) {
    if (c == ' ' || c == ',') continue;
    text.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  std::string_view rest = text;
  // At most one prefix is removed, and the minus sign is looked for after it.
  for (std::string_view prefix : {std::string_view("KJZ"), std::string_view("VKQ"), kCurrencySign}) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  bool minus = false;
  if (rest.starts_with('-')) {
    minus = true;
    rest.remove_prefix(1);
  }
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
    return Error(kFormatError);
  }
  std::string_view numberPart = rest.substr(0, colon);
  std::string_view unitPart = rest.substr(colon + 1);

  if (!IsSignedDecimal(unitPart)) return Error(kFormatError);
  bool unitNegative = unitPart.front() == '-';
  if (unitPart.front() == '+' || unitPart.front() == '-') unitPart.remove_prefix(1);
  uint32_t unit = 0;
  for (char c : unitPart) {
    unit = unit * 10 + static_cast<uint32_t>(c - '0');
    // Testing after every digit stops long input before the 32-bit unit can overflow.
    if (unit > 255) return Error(kFormatError);
  }
  // A unit of -0 passes as 0; other negative units are refused.
  if (unitNegative && unit != 0) return Error(kFormatError);

  if (!IsSignedDecimal(numberPart)) return Error(kFormatError);
  // One minus sign only: "--5" must not read as 5.
  if (minus && numberPart.front() == '-') return Error(kFormatError);
  // GMP's string reader takes a leading minus but not a plus.
  if (numberPart.front() == '+') numberPart.remove_prefix(1);
  mpz_class value;
  if (value.set_str(std::string(numberPart), 10) != 0) return Error(kFormatError);
  if (minus) value = -value;
  return NewAmountByBigIntWithUnit(value, static_cast<uint8_t>(unit));
}

// Turns decimal text into whole steps of 10^-8 Quvo, working on the digits so that no binary
// rounding enters. For 12.3456789 the mantissa is 123456789 with 7 fraction digits, so the shift
// is 0 - 7 + 8 = 1 and the count is 1234567890. Finer digits are cut: 0.123456789 has shift -1 and
// gives 12345678.
Result<Amount> NewAmountFromQuvoStringUnsafe(std::string_view text) {
  auto refuse = [&](std::string_view reason) {
    return Error::Format("parsing \"{}\": {}", text, reason);
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::string lowered;
  for (char c : s) lowered.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (lowered == "inf" || lowered == "infinity" || lowered == "nan") return refuse("not a finite number");

  // Digits with an optional point, then an optional exponent.
  std::string mantissa;  // all digits, point removed
  long fractionDigits = 0;
  size_t i = 0;
  bool point = false;
  bool anyDigit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (IsDigit(c)) {
      mantissa.push_back(c);
      anyDigit = true;
      if (point) ++fractionDigits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return refuse("invalid syntax");
  long exponent = 0;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return refuse("invalid syntax");
    ++i;
    bool expNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      expNegative = s[i] == '-';
      ++i;
    }
    if (i == s.size()) return refuse("invalid syntax");
    for (; i < s.size(); ++i) {
      if (!IsDigit(s[i])) return refuse("invalid syntax");
      // Saturate: any exponent this large is out of range or cuts to 0.
      if (exponent < 1000000000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (expNegative) exponent = -exponent;
  }

  // Zero is settled before the sign is tested, so -0.0 is accepted. Leading zeros must go because
  // the checks below use the digit count as the size of the number.
  size_t firstNonZero = mantissa.find_first_not_of('0');
  if (firstNonZero == std::string::npos) return NewAmountByBigIntWithUnit(0, kQuvoStepUnit);
  if (negative) return refuse("negative amount");
  std::string digits = mantissa.substr(firstNonZero);

  // steps = digits x 10^(exponent - fractionDigits + 8), cut toward zero.
  long shift = exponent - fractionDigits + 8;
  if (shift < 0) {
    // The cut would take every digit, so less than one step remains.
    if (static_cast<unsigned long>(-shift) >= digits.size()) return NewAmountByBigIntWithUnit(0, kQuvoStepUnit);
    digits.resize(digits.size() - static_cast<size_t>(-shift));
    shift = 0;
  }
  // 2^64 has 20 digits: more cannot fit.
  if (static_cast<long>(digits.size()) + shift > 20) return refuse("out of range");
  mpz_class steps(digits, 10);
  steps *= PowerOfTen(static_cast<unsigned long>(shift));
  // Twenty digits can still be too large: 99999999999999999999 passes the count but exceeds 2^64 -
  // 1.
  if (steps > mpz_class(std::numeric_limits<unsigned long>::max())) return refuse("out of range");
  return NewAmountByBigIntWithUnit(steps, kQuvoStepUnit);
}

Result<Amount> NewAmountFromQuvoUnsafe(double quvo) {
  if (!std::isfinite(quvo)) return Error::Format("amount {} is not a finite number", quvo);
  if (quvo < 0) return Error::Format("amount {} is negative", quvo);
  // Each product is rounded on its own, so a single multiplication by 10^8 could give a different
  // last step.
  double steps = (quvo * 10000) * 10000;
  // Converting a double of 2^64 or more to uint64_t is undefined, so the bound comes before the
  // cast; the negated test also stops an infinity produced by the products.
  if (!(steps < 18446744073709551616.0)) return Error::Format("amount {} is out of range", quvo);
  // The cast cuts toward zero: 1.5 gives 150000000 steps, while anything below one step gives 0.
  auto count = static_cast<uint64_t>(steps);
  return NewAmountByBigIntWithUnit(mpz_class(static_cast<unsigned long>(count)), kQuvoStepUnit);
}

}  // namespace varkel::fields
