/*
 * Tests amounts stored as a unit, a signed byte length called Dist and a big-endian numeral, worth
 * the numeral times ten to the unit. ValueOf and NormalForm work out the value and the normal form
 * separately with GMP, and the arithmetic and several text tests measure the library against them.
 * Amounts parsed from bytes are kept as read, while those built from integers or text are brought
 * to normal form, so several stored forms can share one value. RandomForm supplies such odd forms
 * on purpose.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gmpxx.h>

#include "fields/amount.hpp"

namespace varkel::fields {
namespace {

// Bad text records a failure and yields an empty buffer, so the calling test goes on without
// reading a failed Result. Must does the same for amounts.
Buffer Hex(std::string_view text) {
  Result<Buffer> b = FromHex(text);
  EXPECT_TRUE(b.Ok()) << text;
  return b.Ok() ? *b : Buffer();
}

mpz_class Big(const char* decimal) { return mpz_class(decimal, 10); }

Amount Must(Result<Amount> r) {
  EXPECT_TRUE(r.Ok()) << r.Err().Text();
  return r.Ok() ? *r : Amount();
}

// Spells out the stored parts, not the value: -250 becomes "1/-1/19", since 25 is 19 in hex. Two
// forms of equal value give different text.
std::string Form(const Amount& a) {
  return std::to_string(a.Unit) + "/" + std::to_string(a.Dist) + "/" + ToHex(a.Numeral);
}

// The value of a stored form, computed digit by digit here rather than by the
// code under test.
mpz_class ValueOf(const Amount& a) {
  // The length comes from the numeral itself; Dist gives only the sign, or zero. A value is thus
  // defined even when Dist and the numeral's size disagree. Unit 1, Dist -1, numeral 19 gives 25,
  // then 250, then -250.
  mpz_class n = 0;
  for (uint8_t b : a.Numeral) n = n * 256 + b;
  for (int i = 0; i < a.Unit; ++i) n *= 10;
  if (a.Dist == 0) return 0;
  return a.Dist < 0 ? mpz_class(-n) : n;
}

// The normal form of a value, from its decimal text; "" when too big.
std::string NormalForm(const mpz_class& v) {
  // Zero must leave early: its only digit would be stripped below, and back() would then be called
  // on an empty string.
  if (v == 0) return "0/0/";
  std::string digits = mpz_class(abs(v)).get_str(10);
  int zeros = 0;
  while (zeros < 255 && digits.back() == '0') {
    digits.pop_back();
    ++zeros;
  }
  mpz_class rest(digits, 10);
  std::string hex = rest.get_str(16);
  if (hex.size() % 2) hex = "0" + hex;
  int bytes = static_cast<int>(hex.size() / 2);
  // Dist is a signed byte carrying both length and sign, so 127 bytes is the longest numeral
  // available to both signs.
  if (bytes > 127) return "";
  return std::to_string(zeros) + "/" + std::to_string(v < 0 ? -bytes : bytes) + "/" + hex;
}

TEST(AmountNormaliser, Table) {
  struct Case {
    const char* value;
    const char* form;
  };
  const Case cases[] = {
      {"1000", "3/1/01"},
      {"-250", "1/-1/19"},
      {"0", "0/0/"},
      {"7", "0/1/07"},
      {"-123", "0/-1/7b"},
      {"256", "0/2/0100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Form(Must(NewAmountByBigInt(Big(c.value)))), c.form) << c.value;
  }
  // At most 255 zeros move into the unit: 10^300 keeps 10^45 in the numeral.
  mpz_class tenTo300;
  mpz_ui_pow_ui(tenTo300.get_mpz_t(), 10, 300);
  Amount big = Must(NewAmountByBigInt(tenTo300));
  mpz_class tenTo45;
  mpz_ui_pow_ui(tenTo45.get_mpz_t(), 10, 45);
  EXPECT_EQ(big.Unit, 255);
  EXPECT_EQ(big.Dist, 19);
  EXPECT_EQ(ToHex(big.Numeral), tenTo45.get_str(16));

  // Around the 255-zero cap.
  const std::pair<int, const char*> powers[] = {{18, "18/1/01"},   {19, "19/1/01"},   {20, "20/1/01"},
                                                {254, "254/1/01"}, {255, "255/1/01"}, {256, "255/1/0a"}};
  for (const auto& [power, form] : powers) {
    mpz_class v;
    mpz_ui_pow_ui(v.get_mpz_t(), 10, static_cast<unsigned long>(power));
    EXPECT_EQ(Form(Must(NewAmountByBigInt(v))), form) << power;
    EXPECT_EQ(Form(Must(NewAmountByBigInt(-v * 7))), NormalForm(-v * 7)) << power;
  }
}

TEST(AmountNormaliser, NumeralLimit) {
  mpz_class fits = (mpz_class(1) << 1016) - 1;  // 127 bytes, no trailing decimal zero
  Amount a = Must(NewAmountByBigInt(fits));
  EXPECT_EQ(a.Dist, 127);
  EXPECT_EQ(Must(NewAmountByBigInt(-fits)).Dist, -127);
  Result<Amount> over = NewAmountByBigInt(mpz_class(1) << 1016);  // 128 bytes
  ASSERT_FALSE(over.Ok());
  EXPECT_EQ(over.Err().Text(), "Amount too big");
  // This number ends in 7, so no decimal zero can move into the unit to bring the 128 bytes down.
  EXPECT_EQ(NewAmountByBigIntWithUnit((mpz_class(1) << 1016) + 1, 3).Err().Text(), "Amount too big");
}

TEST(AmountNormaliser, WithUnitLeavesTheCallersInteger) {
  const mpz_class five = 5;
  mpz_class mine = 5;
  Amount a = Must(NewAmountByBigIntWithUnit(mine, 248));
  EXPECT_EQ(mine, five);
  EXPECT_EQ(ToHex(*a.Serialize()), "f80105");
}

TEST(AmountByteForm, Table) {
  Amount neg = Must(NewAmountByBigIntWithUnit(-1234, 246));
  // The bytes are unit, Dist, numeral: f6 is 246, fe is -2 as a signed byte for two negative
  // numeral bytes, and 04d2 is 1234.
  EXPECT_EQ(ToHex(*neg.Serialize()), "f6fe04d2");
  EXPECT_EQ(neg.Size(), 4u);
  EXPECT_EQ(ToHex(*NewEmptyAmount().Serialize()), "0000");

  Amount a;
  EXPECT_EQ(a.Parse(Hex("0585000102"), 0).Err().Text(), "buf length error.");
  EXPECT_EQ(a.Parse(Hex("05"), 0).Err().Text(), "buf length not less than 2.");
  EXPECT_EQ(a.Parse(Hex("0501"), 1).Err().Text(), "buf length not less than 2.");
  // Adding 2 to this offset in 32 bits wraps round to 1, which would look like enough room, so the
  // bounds check has to cope with that.
  EXPECT_EQ(a.Parse(Hex("0501"), UINT32_MAX).Err().Text(), "buf length not less than 2.");

  Buffer wire = Hex("aa0580");
  wire.resize(3 + 128, 0x11);
  // Offset 1 skips aa. 80 is -128, whose magnitude does not fit a signed byte, so the length needs
  // a wider type. The end offset is 1 + 2 + 128 = 131.
  Result<uint32_t> at = a.Parse(wire, 1);
  ASSERT_TRUE(at.Ok());
  EXPECT_EQ(*at, 131u);
  EXPECT_EQ(a.Dist, -128);
  EXPECT_EQ(a.Numeral.size(), 128u);
}

TEST(AmountByteForm, WireFormsAreKeptAsRead) {
  // Leading zero bytes, trailing decimal zeros, unit 0, Dist 0 with bytes.
  const char* forms[] = {"f8020005", "010164", "000107", "0500", "ff7f" "01"};
  for (const char* hex : forms) {
    Buffer wire = Hex(hex);
    Amount a;
    Result<uint32_t> at = a.Parse(wire, 0);
    if (!at.Ok()) continue;  // the last row is short on purpose
    EXPECT_EQ(*at, wire.size());
    // Parsing must not normalise: 010164 is 100 at unit 1, which the integer route would store as
    // 3/1/01, yet its own bytes have to come back.
    EXPECT_EQ(*a.Serialize(), wire) << hex;
  }
  Amount a;
  // The loop skips this row, so its refusal is asserted here: 7f announces 127 numeral bytes and
  // one follows.
  EXPECT_FALSE(a.Parse(Hex("ff7f01"), 0).Ok());
}

TEST(AmountCompare, StoredFormAgainstValue) {
  // Both are worth 100. Equal compares the stored parts while LessThan and MoreThan compare
  // values, so all three can be false at once.
  Amount tenAtOne(1, 1, Hex("0a"));
  Amount oneAtTwo(2, 1, Hex("01"));
  EXPECT_FALSE(tenAtOne.Equal(oneAtTwo));
  EXPECT_TRUE(tenAtOne.NotEqual(oneAtTwo));
  EXPECT_FALSE(tenAtOne.LessThan(oneAtTwo));
  EXPECT_FALSE(tenAtOne.MoreThan(oneAtTwo));
  EXPECT_TRUE(tenAtOne.Equal(tenAtOne.Copy()));
}

TEST(AmountSign, FollowsTheValueForEveryUnit) {
  struct Case {
    Amount a;
    bool empty, positive, negative;
  };
  // IsEmpty follows the stored parts, not the value: 7 at unit 0 is empty yet positive, and a zero
  // numeral at unit 248 is not empty. It cannot stand in for a test for zero.
  const Case cases[] = {
      {Amount(0, 1, Hex("07")), true, true, false},    // 7 base units
      {Amount(0, -1, Hex("07")), true, false, true},   // -7 base units
      {Amount(248, 1, Hex("05")), false, true, false},
      {Amount(248, -1, Hex("05")), false, false, true},
      {Amount(248, 1, Hex("00")), false, false, false},  // a zero numeral
      {Amount(248, 0, Hex("05")), true, false, false},   // Dist 0 is worth 0
      {Amount(), true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Form(c.a));
    EXPECT_EQ(c.a.IsEmpty(), c.empty);
    EXPECT_EQ(c.a.IsNotEmpty(), !c.empty);
    EXPECT_EQ(c.a.IsPositive(), c.positive);
    EXPECT_EQ(c.a.IsNegative(), c.negative);
    EXPECT_EQ(c.a.IsPositive(), ValueOf(c.a) > 0);
    EXPECT_EQ(c.a.IsNegative(), ValueOf(c.a) < 0);
  }
}

// A random stored form: any unit, a numeral of 0 to 127 bytes (leading zero
// bytes allowed), and a Dist whose size need not match.
Amount RandomForm(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  // About one numeral in four may reach 127 bytes and the others stay under 12. About one Dist in
  // six is drawn freely from -128 to 127, so it can disagree with the numeral.
  int length = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? byte(rng) % 128 : byte(rng) % 12;
  Buffer numeral(static_cast<size_t>(length));
  for (uint8_t& b : numeral) b = static_cast<uint8_t>(byte(rng));
  int unitKind = byte(rng) % 4;
  uint8_t unit = unitKind == 0 ? 0 : unitKind == 1 ? static_cast<uint8_t>(byte(rng)) : static_cast<uint8_t>(240 + byte(rng) % 16);
  int dist = std::uniform_int_distribution<int>(0, 5)(rng) == 0 ? byte(rng) - 128 : (byte(rng) % 2 ? length : -length);
  return Amount(unit, static_cast<int8_t>(dist), std::move(numeral));
}

TEST(AmountArithmetic, AgreesWithPlainIntegers) {
  std::mt19937_64 rng(20261231);
  for (int i = 0; i < 4000; ++i) {
    Amount a = RandomForm(rng);
    // Every third pair is a copy, so equal values and a difference of zero are met regularly.
    Amount b = i % 3 == 0 ? a.Copy() : RandomForm(rng);
    SCOPED_TRACE(Form(a) + " and " + Form(b));
    mpz_class va = ValueOf(a), vb = ValueOf(b);
    EXPECT_EQ(a.GetValue(), va);
    EXPECT_EQ(a.LessThan(b), va < vb);
    EXPECT_EQ(a.MoreThan(b), va > vb);

    const std::pair<Result<Amount>, mpz_class> results[] = {{a.Add(b), va + vb}, {a.Sub(b), va - vb}};
    for (const auto& [got, want] : results) {
      std::string form = NormalForm(want);
      // A long numeral at a high unit added to one at a low unit leaves few zeros to move out, so
      // the result can pass 127 bytes and must then be refused.
      if (form.empty()) {
        ASSERT_FALSE(got.Ok());
        EXPECT_EQ(got.Err().Text(), "Amount too big");
      } else {
        ASSERT_TRUE(got.Ok()) << got.Err().Text();
        EXPECT_EQ(Form(*got), form);
        EXPECT_EQ(ValueOf(*got), want);
      }
    }
  }
}

TEST(AmountFinText, Writing) {
  struct Case {
    Amount a;
    const char* text;
  };
  const Case cases[] = {
      {Amount(248, 3, Hex("12d687")), "₰1,234,567:248"},
      {Amount(240, -3, Hex("01e240")), "₰-123,456:240"},
      {Amount(248, 2, Hex("03e7")), "₰999:248"},
      {Amount(248, 2, Hex("04d2")), "₰1,234:248"},
      {Amount(), "₰0:0"},
      {Amount(7, 2, Hex("0000")), "₰0:7"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.ToFinString(), c.text);
  EXPECT_EQ(Amount(248, 2, Hex("04d2")).ToFinStringWithMark("VKQ"), "VKQ1,234:248");
  EXPECT_EQ(Amount(248, 1, Hex("05")).ToQuvoOrFinString(false), "₰5:248");
  EXPECT_EQ(Amount(248, 1, Hex("05")).ToQuvoOrFinString(true), "5");
}

TEST(AmountFinText, Reading) {
  struct Case {
    const char* text;
    const char* form;
  };
  // Spaces, commas and the letter case of the mark do not matter. 1,000 at unit 248 has three
  // zeros to move out, so it is stored as 1 at 251.
  const Case cases[] = {
      {"  vkq 1,000 : 248  ", "251/1/01"},
      {"₰-5:240", "240/-1/05"},
      {"₰1,234:248", "248/2/04d2"},
      {"KJZ7:1", "1/1/07"},
      {"kJz-7:+1", "1/-1/07"},
      {"12:0", "0/1/0c"},
      {"+12:0", "0/1/0c"},
      {"-12:-0", "0/-1/0c"},
      {"₰0:248", "0/0/"},
      {"₰-0:248", "0/0/"},
      {"₰5:0255", "255/1/05"},
  };
  for (const Case& c : cases) {
    Result<Amount> r = NewAmountFromFinString(c.text);
    ASSERT_TRUE(r.Ok()) << c.text << ": " << r.Err().Text();
    EXPECT_EQ(Form(*r), c.form) << c.text;
    EXPECT_EQ(Form(Must(NewAmountFromString(c.text))), c.form) << c.text;
  }
  // The mark comes first and once, then at most one sign; the unit must be present and no higher
  // than 255.
  const char* bad[] = {"-₰5:240", "VKQ₰5:240", "5:256", "5:2:1", "1.5:248", ":248", "₰--5:240", "₰-+5:240x",
                       "5:", "5:-1", "₰:", "₰5", "5e3:248", "0x10:248", "5:2 5 6", "++5:1", "KJZKJZ5:1"};
  for (const char* text : bad) {
    Result<Amount> r = NewAmountFromFinString(text);
    ASSERT_FALSE(r.Ok()) << text;
    EXPECT_EQ(r.Err().Text(), "format error") << text;
  }
  // The text is well formed, so the refusal is about size: 401 ones take 1,329 bits against the
  // 1,016 of a 127-byte numeral.
  EXPECT_EQ(NewAmountFromFinString("1" + std::string(400, '1') + ":248").Err().Text(), "Amount too big");
}

TEST(AmountFinText, RoundTripOfNormalAmounts) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    // Values are normalised first because reading text normalises and Equal compares stored parts;
    // 100 at unit 1 would come back as 1 at unit 3.
    Result<Amount> a = NewAmountByBigInt(ValueOf(RandomForm(rng)));
    if (!a.Ok()) continue;
    std::string text = a->ToFinString();
    Result<Amount> back = NewAmountFromFinString(text);
    ASSERT_TRUE(back.Ok()) << text;
    EXPECT_TRUE(back->Equal(*a)) << text;
  }
}

TEST(AmountQuvoText, Reading) {
  struct Case {
    const char* text;
    const char* steps;  // count of 10^-8 Quvo
  };
  // Digits beyond the eighth decimal are cut, so 0.000000019 gives one step. The last row is 2^64
  // - 1 steps, the largest count accepted.
  const Case cases[] = {
      {"0.57", "57000000"},
      {"2.01", "201000000"},
      {"1.1", "110000000"},
      {"2", "200000000"},
      {"+2", "200000000"},
      {".5", "50000000"},
      {"5.", "500000000"},
      {"0.000000019", "1"},
      {"0.000000009", "0"},
      {"1e-8", "1"},
      {"1E3", "100000000000"},
      {"12.5e+1", "12500000000"},
      {"-0", "0"},
      {"0e99999999999", "0"},
      {"1e-99999999999", "0"},
      {"00000.12345678912345", "12345678"},
      {"184467440737.09551615", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    Result<Amount> r = NewAmountFromQuvoStringUnsafe(c.text);
    ASSERT_TRUE(r.Ok()) << c.text << ": " << r.Err().Text();
    EXPECT_EQ(Form(*r), NormalForm(Big(c.steps) * ValueOf(Amount(240, 1, Hex("01"))))) << c.text;
    EXPECT_EQ(Form(Must(NewAmountFromString(c.text))), Form(*r)) << c.text;
  }
  // -0.5e-9 is refused although cutting would make it zero, so the sign counts before the cut,
  // while -0 passes. 184467440737.09551616 is 2^64 steps, one over the limit.
  const char* bad[] = {"",     ".",      "abc",  "1e",   "1.2.3", "0x10", "inf",      "-Infinity", "NaN",
                       "-1",   "-0.5e-9", "1e20", "184467440737.09551616", "1e99999999999", " 1", "1 ", "1_0", "e5"};
  for (const char* text : bad) {
    Result<Amount> r = NewAmountFromQuvoStringUnsafe(text);
    ASSERT_FALSE(r.Ok()) << text;
    // The reader's text names what was typed.
    EXPECT_NE(r.Err().Text().find("\"" + std::string(text) + "\""), std::string::npos) << r.Err().Text();
  }
}

// 0.57 has no exact double; scaled by 10^8 it falls just short of 57000000 and is cut to 56999999,
// where the text reader gives the full 57000000.
TEST(AmountQuvoText, FromADouble) {
  // The double path keeps its floating-point arithmetic.
  EXPECT_EQ(Form(Must(NewAmountFromQuvoUnsafe(0.57))), NormalForm(Big("56999999") * ValueOf(Amount(240, 1, Hex("01")))));
  EXPECT_EQ(Form(Must(NewAmountFromQuvoUnsafe(1.1))), "247/1/0b");
  EXPECT_EQ(Form(Must(NewAmountFromQuvoUnsafe(-0.0))), "0/0/");
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(), -1.0, -1e-300, 1.9e11, 1e300};
  for (double x : bad) EXPECT_FALSE(NewAmountFromQuvoUnsafe(x).Ok()) << x;
  EXPECT_TRUE(NewAmountFromQuvoUnsafe(1.8e11).Ok());
}

TEST(AmountQuvoText, Writing) {
  struct Case {
    Amount a;
    const char* text;
  };
  // One Quvo is 1 at unit 248, so 12 at 250 is 1200. Below unit 240 digits fall past the eighth
  // decimal, and -5 at 239 loses its sign along with its only digit. Unit 0 is written unscaled.
  const Case cases[] = {
      {Amount(248, 1, Hex("01")), "1"},
      {Amount(247, 1, Hex("05")), "0.5"},
      {Amount(240, 4, Hex("075bcd15")), "1.23456789"},
      {Amount(240, 1, Hex("05")), "0.00000005"},
      {Amount(239, 4, Hex("499602d3")), "1.23456789"},  // 1234567891
      {Amount(239, 4, Hex("499602db")), "1.23456789"},  // 1234567899: cut, not rounded
      {Amount(250, 1, Hex("0c")), "1200"},
      {Amount(0, 1, Hex("05")), "5"},
      {Amount(), "0"},
      {Amount(240, -1, Hex("05")), "-0.00000005"},
      {Amount(239, -1, Hex("05")), "0"},
      {Amount(240, 4, Hex("05f5e100")), "1"},
      {Amount(246, 1, Hex("39")), "0.57"},
      {Amount(255, 1, Hex("01")), "10000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.ToQuvoString(), c.text) << Form(c.a);
}

TEST(AmountQuvoText, Numbers) {
  EXPECT_EQ(Amount(247, 1, Hex("05")).ToQuvo(), 0.5);
  EXPECT_EQ(Amount(240, 4, Hex("075bcd15")).ToQuvo(), 1.23456789);
  EXPECT_EQ(Amount(246, -1, Hex("39")).ToQuvo(), -0.57);
  EXPECT_EQ(Amount(250, 1, Hex("0c")).ToQuvo(), 1200.0);
  EXPECT_EQ(Amount(0, 1, Hex("05")).ToQuvo(), 5.0);
  EXPECT_EQ(Amount().ToQuvo(), 0.0);
  mpf_class half = Amount(247, 1, Hex("05")).ToQuvoBigFloat();
  EXPECT_EQ(cmp(half, 0.5), 0);
  EXPECT_GE(half.get_prec(), 64u);
  EXPECT_EQ(cmp(Amount(250, -1, Hex("0c")).ToQuvoBigFloat(), -1200), 0);
}

TEST(AmountSegments, Table) {
  struct Case {
    Amount a;
    const char* text;
  };
  // Commas fall where the decimal position is a multiple of 8, not every eight digits from the
  // end. Unit 244 is four places below 248, so four digits follow the comma: 12345,6789.
  const Case cases[] = {
      {Amount(248, 4, Hex("075bcd15")), "₰1,23456789:248"},     // 123456789
      {Amount(248, -4, Hex("075bcd15")), "₰-1,23456789:248"},
      {Amount(), "₰0:0"},
      {Amount(250, 1, Hex("05")), "₰5:250"},
      {Amount(244, 4, Hex("075bcd15")), "₰12345,6789:244"},
      {Amount(240, 8, Hex("0de0b6b3a7640000")), "₰100,00000000,00000000:240"},  // 10^18
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.ToFinStringWithMarkBySegmentSplit("₰"), c.text) << Form(c.a);

  // Thirty digits at unit 255 reach position 284; the five from 280 up are
  // left out.
  Amount wide = Must(NewAmountByBigInt(Big("123456789012345678901234567891")));
  // The number ends in 1, so no zero moved out and all thirty digits are in the numeral. Position
  // 255 forms a group of its own because the next comma falls at 256.
  wide.Unit = 255;
  EXPECT_EQ(wide.ToFinStringWithMarkBySegmentSplit("₰"), "₰67890123,45678901,23456789,1:255");
}

TEST(AmountSegments, WritesNothingToStandardOutput) {
  testing::internal::CaptureStdout();
  (void)Amount(248, 4, Hex("075bcd15")).ToFinStringWithMarkBySegmentSplit("₰");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(AmountShortening, CompressForMainNumLen) {
  struct Case {
    Amount a;
    uint32_t limit;
    bool roundUp;
    const char* form;
    bool changed;
  };
  // Digits over the limit are dropped and the unit grows by as many. Rounding up adds 1 even when
  // only zeros were dropped: 100000 becomes 1000, then 1001. The result is normalised, so 40 at
  // unit 11 ends as 4 at 12.
  const Case cases[] = {
      {Amount(240, 3, Hex("01e240")), 4, false, "242/2/04d2", true},   // 123456 -> 1234
      {Amount(240, 2, Hex("04d2")), 4, false, "240/2/04d2", false},    // 1234 stays
      {Amount(240, -3, Hex("01e240")), 4, false, "242/2/04d2", true},  // the sign is dropped
      {Amount(0, 3, Hex("0186a0")), 4, true, "2/2/03e9", true},        // 100000 -> 1001
      {Amount(240, 3, Hex("01e240")), 1, false, "245/1/01", true},
      {Amount(10, 2, Hex("0190")), 2, false, "12/1/04", true},         // 400 -> 4 at 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Form(c.a));
    auto r = c.a.CompressForMainNumLen(c.limit, c.roundUp);
    ASSERT_TRUE(r.Ok()) << r.Err().Text();
    EXPECT_EQ(Form(r->first), c.form);
    EXPECT_EQ(r->second, c.changed);
  }
  EXPECT_EQ(Amount(254, 3, Hex("01e240")).CompressForMainNumLen(4, false).Err().Text(), "bill.Unit too much long.");
  EXPECT_TRUE(Amount(254, 3, Hex("01e240")).CompressForMainNumLen(0, false).Failed());
}

TEST(AmountShortening, EllipsisDecimalFor11SizeStore) {
  // Unit, Dist and nine numeral bytes make the eleven, so this amount is at the limit and comes
  // back unchanged.
  Amount nine(10, 9, Buffer(9, 0xFF));
  auto same = nine.EllipsisDecimalFor11SizeStore();
  ASSERT_TRUE(same.Ok());
  EXPECT_FALSE(same->second);
  EXPECT_TRUE(same->first.Equal(nine));

  // 2^72 (10 bytes) fits in 9 bytes after one division by ten.
  Amount ten(7, -10, Hex("01000000000000000000"));
  auto cut = ten.EllipsisDecimalFor11SizeStore();
  ASSERT_TRUE(cut.Ok());
  EXPECT_TRUE(cut->second);
  EXPECT_EQ(Form(cut->first), "8/-9/" + mpz_class((mpz_class(1) << 72) / 10).get_str(16));
  // 2^80 - 1 (10 bytes, just under 2^80) needs three: 2^80 / 1000 < 2^72.
  auto three = Amount(0, 10, Buffer(10, 0xFF)).EllipsisDecimalFor11SizeStore();
  ASSERT_TRUE(three.Ok());
  EXPECT_EQ(three->first.Unit, 3);
  EXPECT_EQ(three->first.Dist, 9);
  // Two divisions would leave about 2^73.4, still over nine bytes. Dividing and multiplying by
  // 1000 gives the value with its last three digits cut to zero.
  EXPECT_EQ(ValueOf(three->first), ((mpz_class(1) << 80) - 1) / 1000 * 1000);
  EXPECT_LE(cut->first.Size(), 11u);

  // The unit is already at 255 and cannot rise to make up for a division by ten.
  EXPECT_EQ(Amount(255, 10, Buffer(10, 0xFF)).EllipsisDecimalFor11SizeStore().Err().Text(), "Amount is too big.");
}

}  // namespace
}  // namespace varkel::fields
