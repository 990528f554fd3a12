// The relay-node record's byte form and its fee rule.

#include <ostream>
#include <string>

#include <gmpxx.h>
#include <gtest/gtest.h>

#include "payroutes/relay_node.hpp"

namespace varkel::payroutes {
namespace {

// Takes the amount as a plain count of base units. If it cannot be converted, the failure is
// recorded and an empty amount is returned, so building the table goes on.
fields::Amount Units(const char* decimal) {
  auto a = fields::NewAmountByBigInt(mpz_class(decimal));
  EXPECT_TRUE(a.Ok()) << decimal;
  return a.Ok() ? *a : fields::Amount();
}

// Spells out the stored parts, so two amounts of equal value but different form compare unequal: 1
// at unit 4 reads "4/1/01", while 10 at unit 3 reads "3/1/0a".
std::string Form(const fields::Amount& a) {
  return std::to_string(a.Unit) + "/" + std::to_string(a.Dist) + "/" + ToHex(a.Numeral);
}

struct FeeCase {
  // This becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  std::string name;
  fields::Amount amount;
  uint32_t ratio;
  fields::Amount feeMin;
  fields::Amount feeMax;
  fields::Amount expected;  // compared in stored form
};

// GoogleTest finds this by argument lookup and prints the row's name. Without it a failing row
// would be shown as raw bytes.
void PrintTo(const FeeCase& c, std::ostream* os) { *os << c.name; }

class PredictFee : public testing::TestWithParam<FeeCase> {};

TEST_P(PredictFee, Table) {
  const FeeCase& c = GetParam();
  PayRelayNode node;
  node.FeeRatio = c.ratio;
  node.FeeMin = c.feeMin;
  node.FeeMax = c.feeMax;
  const fields::Amount fee = node.PredictFeeForPay(c.amount);
  EXPECT_EQ(Form(fee), Form(c.expected));
  // The record is left as it was.
  EXPECT_EQ(Form(node.FeeMin), Form(c.feeMin));
  EXPECT_EQ(Form(node.FeeMax), Form(c.feeMax));
}

// As a bound this means no limit, and as a result it means no fee.
const fields::Amount kEmpty;

// Each row follows one path: the amount divided by 100000000 and rounded down, times the ratio,
// held between the bounds and cut to four digits. In "between_minimum_and_maximum", 500000000000
// gives 5000 steps, times 1000 is 5000000, which lies between 10^3 and 10^9 and is stored as 5 at
// unit 6. In "minimum_above_maximum_high_fee", 10^6 steps times 10 is 10^7, above both bounds, so
// the maximum of 1000 wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, PredictFee,
    testing::Values(
        // Below one step of 100000000 base units the product is 0.
        FeeCase{"below_one_step_no_minimum", Units("99999999"), 1000, kEmpty, kEmpty, kEmpty},
        FeeCase{"below_one_step_takes_minimum", Units("99999999"), 1000, fields::Amount(3, 1, {0x05}), kEmpty,
                fields::Amount(3, 1, {0x05})},
        // 10^9 base units at ratio 1000: 10 steps, 10000 base units.
        FeeCase{"ratio", fields::Amount(9, 1, {0x01}), 1000, kEmpty, kEmpty, fields::Amount(4, 1, {0x01})},
        // The quotient is rounded down before the ratio applies.
        FeeCase{"quotient_rounded_down", Units("299999999"), 7, kEmpty, kEmpty, fields::Amount(0, 1, {0x0E})},
        // A product of 123456 base units keeps 4 digits: 1234 at unit 2.
        FeeCase{"compressed_to_four_digits", Units("12345600000000"), 1, kEmpty, kEmpty,
                fields::Amount(2, 2, {0x04, 0xD2})},
        FeeCase{"digits_dropped_not_rounded", Units("9999900000000"), 1, kEmpty, kEmpty,
                fields::Amount(1, 2, {0x27, 0x0F})},
        // A minimum of 7 base units has unit 0 and so counts as empty.
        FeeCase{"unit_zero_minimum_is_empty", Units("50000000"), 1000, fields::Amount(0, 1, {0x07}), kEmpty,
                kEmpty},
        FeeCase{"maximum", Units("500000000000"), 1000, kEmpty, fields::Amount(6, 1, {0x01}),
                fields::Amount(6, 1, {0x01})},
        FeeCase{"between_minimum_and_maximum", Units("500000000000"), 1000, fields::Amount(3, 1, {0x01}),
                fields::Amount(9, 1, {0x01}), fields::Amount(6, 1, {0x05})},
        // A minimum above the maximum: below it the fee is the minimum, above
        // both it is the maximum.
        FeeCase{"minimum_above_maximum_low_fee", Units("100000000"), 10, fields::Amount(6, 1, {0x01}),
                fields::Amount(3, 1, {0x01}), fields::Amount(6, 1, {0x01})},
        FeeCase{"minimum_above_maximum_high_fee", Units("100000000000000"), 10, fields::Amount(6, 1, {0x01}),
                fields::Amount(3, 1, {0x01}), fields::Amount(3, 1, {0x01})},
        // A bound that wins is compressed as well.
        FeeCase{"minimum_compressed", Units("1"), 1, fields::Amount(3, 2, {0x30, 0x39}), kEmpty,
                fields::Amount(4, 2, {0x04, 0xD2})},
        // A maximum whose compression would push the unit past 255.
        FeeCase{"compression_failure_gives_empty", fields::Amount(255, 2, {0xFF, 0xFF}), 0xFFFFFFFF, kEmpty,
                fields::Amount(255, 2, {0x30, 0x39}), kEmpty},
        // A product too large for an amount cannot be computed.
        FeeCase{"product_too_big_gives_empty", fields::Amount(0, 127, Buffer(127, 0xFF)), 0xFFFFFFFF, kEmpty,
                kEmpty, kEmpty}),
    [](const testing::TestParamInfo<FeeCase>& info) { return info.param.name; });

// Neighbouring fields get different values and lengths, so two fields written in the wrong order
// would change the expected bytes.
PayRelayNode SampleNode() {
  PayRelayNode node;
  node.ID = 0x01020304;
  node.CountryCode = ToBuffer("US");
  node.IdentificationName = fields::CreateStringMax255("relay1");
  node.FeeMin = fields::Amount(240, 1, {0x01});
  node.FeeRatio = 1000;
  node.FeeMax = fields::Amount(246, 2, {0x04, 0xD2});
  node.Gateway1 = fields::CreateStringMax255("gw1.example:443");
  node.Gateway2 = fields::CreateStringMax255("gw2");
  node.OverdueTime = 1800000000;
  node.RegisterTime = 1700000000;
  return node;
}

TEST(PayRelayNode, ByteFormIsTheFieldsInOrder) {
  const PayRelayNode node = SampleNode();
  auto bytes = node.Serialize();
  ASSERT_TRUE(bytes.Ok()) << bytes.Err().Text();
  // Each amount is its unit, its digit count and its digits: 246 with two digits is f6 02 04d2.
  // The two times take five bytes each, so 1700000000 is 006553f100.
  EXPECT_EQ(ToHex(*bytes), "01020304" "5553" "06" + ToHex(AsBytes("relay1")) + "f00101" "000003e8" "f602" "04d2" "0f" +
                               ToHex(AsBytes("gw1.example:443")) + "03" + ToHex(AsBytes("gw2")) + "006b49d200" +
                               "006553f100");
  EXPECT_EQ(node.Size(), bytes->size());
  // The 27 fixed bytes are 4 for the ID, 2 for the country, 1 for each of three text lengths, 2
  // for each of two amounts, 4 for the ratio and 5 for each of two times. The rest are the name,
  // the digits of both amounts and the gateways.
  EXPECT_EQ(node.Size(), 27u + 6 + 1 + 2 + 15 + 3);

  PayRelayNode back;
  auto end = back.Parse(*bytes, 0);
  ASSERT_TRUE(end.Ok()) << end.Err().Text();
  EXPECT_EQ(*end, bytes->size());
  EXPECT_EQ(back, node);
}

TEST(PayRelayNode, SmallestRecordIs28Bytes) {
  PayRelayNode node;
  // One name character on top of the 27 fixed bytes makes 28, as the empty gateways and amounts
  // add nothing beyond their headers.
  node.IdentificationName = fields::CreateStringMax255("a");
  auto bytes = node.Serialize();
  ASSERT_TRUE(bytes.Ok());
  EXPECT_EQ(bytes->size(), 28u);
  EXPECT_EQ(node.Size(), 28u);
}

TEST(PayRelayNode, CountryCodeIsAlwaysTwoBytes) {
  for (const std::string& code : {std::string("U"), std::string("USA"), std::string()}) {
    PayRelayNode node = SampleNode();
    node.CountryCode = ToBuffer(code);
    auto bytes = node.Serialize();
    ASSERT_TRUE(bytes.Ok());
    EXPECT_EQ(bytes->size(), node.Size());
    // Cutting first and then resizing covers both directions: "USA" becomes "US", and "U" gains a
    // zero byte.
    Buffer padded = ToBuffer(code.substr(0, 2));
    padded.resize(2, 0);
    // The country code sits right after the four-byte ID.
    EXPECT_EQ(Buffer(bytes->begin() + 4, bytes->begin() + 6), padded);
    const PayRelayNode copy = node.Copy();
    // The copy holds the two-byte wire form, while the source keeps the bytes it was given.
    EXPECT_EQ(copy.CountryCode.Bytes, padded);
    EXPECT_EQ(node.CountryCode.Bytes, ToBuffer(code));
  }
}

TEST(PayRelayNode, FieldErrorsPassUnchanged) {
  PayRelayNode node = SampleNode();
  // The length is capped at 255 while the text keeps 300 characters, so writing this field fails.
  // The fields before it are valid, so the output check below shows that none of their bytes stay
  // behind.
  node.Gateway2 = fields::CreateStringMax255(std::string(300, 'g'));
  EXPECT_EQ(node.Serialize().Err().Text(), "Str lenght error");
  Buffer out = {0x01};
  EXPECT_TRUE(node.SerializeTo(out).Failed());
  EXPECT_EQ(out, Buffer{0x01});

  auto bytes = *SampleNode().Serialize();
  for (size_t n = 0; n < bytes.size(); ++n) {
    Buffer prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    PayRelayNode back;
    EXPECT_FALSE(back.Parse(prefix, 0).Ok()) << n;
  }
  // The fee minimum's numeral runs past the end.
  Buffer cut = FromHex("00000001" "5553" "00" "f005" "01").Value();
  PayRelayNode back;
  EXPECT_EQ(back.Parse(cut, 0).Err().Text(), "buf length error.");
}

}  // namespace
}  // namespace varkel::payroutes
