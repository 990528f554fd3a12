#include <gtest/gtest.h>

#include <string>

#include "fields/address.hpp"
#include "protocol/address.hpp"

namespace varkel::protocol {
namespace {

// Real Base58Check addresses of version 0, from outside this project.
constexpr char kAddr[] = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2";
constexpr char kAddr2[] = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
constexpr char kId[] = "00112233445566778899aabbccddeeff";

TEST(ChannelAccountAddress, ParsesReadableForms) {
  struct Case {
    std::string text;
    const char* address;
    const char* channel_id;  // hex, "" when none
    const char* servicer;
  } cases[] = {
      {std::string(kAddr) + "_Servicer1", kAddr, "", "Servicer1"},
      {"_" + std::string(kAddr) + "___Servicer1__", kAddr, "", "Servicer1"},
      {std::string(kAddr2) + "_" + kId + "_abc", kAddr2, kId, "abc"},
      {std::string(kAddr2) + "_00112233445566778899AABBCCDDEEFF_abc", kAddr2, kId, "abc"},
      {"__" + std::string(kAddr2) + "__" + kId + "__9__", kAddr2, kId, "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = ParseChannelAccountAddress(c.text);
    ASSERT_TRUE(parsed.Ok()) << parsed.Err().Text();
    EXPECT_EQ(fields::ToReadable(parsed->Address), c.address);
    EXPECT_EQ(parsed->ChannelId.ToHex(), c.channel_id);
    EXPECT_EQ(parsed->ServicerName.Value(), c.servicer);
    EXPECT_EQ(parsed->ServicerName.Len.V, std::string(c.servicer).size());
  }
}

TEST(ChannelAccountAddress, RefusesWithTheFirstFailure) {
  const std::string a = kAddr;
  const std::string long_name(300, 'n');
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", " is not a valid channel address."},
      {"___", "___ is not a valid channel address."},
      {a, a + " is not a valid channel address."},
      {a + "_" + kId + "_x_y", a + "_" + kId + "_x_y is not a valid channel address."},
      {"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3_s", "address <1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3> is not valid"},
      {" " + a + "_s", "address < " + a + "> is not valid"},
      {"x_0011_bad-name", "address <x> is not valid"},  // the address is checked first
      {a + "_" + std::string(31, 'a') + "_s", "channel id <" + std::string(31, 'a') + "> is not valid"},
      {a + "_" + std::string(33, 'a') + "_s", "channel id <" + std::string(33, 'a') + "> is not valid"},
      {a + "_" + std::string(34, 'a') + "_s", "channel id <" + std::string(34, 'a') + "> is not valid"},
      {a + "_" + std::string(30, 'a') + "zz_s", "channel id <" + std::string(30, 'a') + "zz> is not valid"},
      {a + "_" + std::string(32, 'a') + "_bad-name", "service name <bad-name> is not valid"},
      {a + "_my-node", "service name <my-node> is not valid"},
      {a + "_my.node", "service name <my.node> is not valid"},
      {a + "_my node", "service name <my node> is not valid"},
      {a + "_n\xc3\xa9", "service name <n\xc3\xa9> is not valid"},
  };
  for (const auto& c : cases) {
    auto parsed = ParseChannelAccountAddress(c.text);
    ASSERT_FALSE(parsed.Ok()) << c.text;
    EXPECT_EQ(parsed.Err().Text(), c.error);
  }
  // A name longer than its length field: the field holds the capped length.
  auto parsed = ParseChannelAccountAddress(a + "_" + long_name);
  ASSERT_TRUE(parsed.Ok());
  EXPECT_EQ(parsed->ServicerName.Len.V, 255);
  EXPECT_EQ(parsed->ServicerName.Value(), long_name);
}

TEST(ChannelAccountAddress, WritesReadableForms) {
  auto with_id =
      ParseChannelAccountAddress(std::string(kAddr) + "_00112233445566778899AABBCCDDEEFF_Srv");
  ASSERT_TRUE(with_id.Ok());
  EXPECT_EQ(with_id->ToReadable(true), std::string(kAddr) + "_" + kId + "_Srv");
  EXPECT_EQ(with_id->ToReadable(false), std::string(kAddr) + "_Srv");
  auto without_id = ParseChannelAccountAddress(std::string(kAddr) + "_Srv");
  ASSERT_TRUE(without_id.Ok());
  EXPECT_EQ(without_id->ToReadable(true), std::string(kAddr) + "_Srv");
  EXPECT_EQ(without_id->ToReadable(false), std::string(kAddr) + "_Srv");
}

TEST(ChannelAccountAddress, ComparesServiceNamesWithoutCase) {
  ChannelAccountAddress record;
  record.ServicerName = fields::StringMax255("Servicer1");
  EXPECT_TRUE(record.CompareServiceName("SERVICER1"));
  EXPECT_TRUE(record.CompareServiceName("servicer1"));
  EXPECT_FALSE(record.CompareServiceName("Servicer2"));
  EXPECT_FALSE(record.CompareServiceName("Servicer"));
  record.ServicerName = fields::StringMax255("\xc3\x84\xce\xa3" "B");  // ÄΣB
  EXPECT_TRUE(record.CompareServiceName("\xc3\xa4\xcf\x83" "b"));   // äσb
}

TEST(IsQDNSaddress, RecognisesDiamondNamesAndNumbers) {
  struct Case {
    const char* text;
    const char* part;
    bool diamond;
  } cases[] = {
      {"WTYUIA", "WTYUIA", true},
      {"WTYUIA_Servicer1", "WTYUIA", true},
      {"wtyuia", "", false},
      {"1", "1", true},
      {"16777215", "16777215", true},
      {"16777215_x_y", "16777215", true},
      {"16777216", "", false},
      {"0", "", false},
      {"-5", "", false},
      {"+0001", "+0001", true},
      {"+0001_Servicer1", "+0001", true},
      {"00000000000000000000000000016777215", "00000000000000000000000000016777215", true},
      {"99999999999999999999999999", "", false},
      {"+", "", false},
      {"", "", false},
      {"_WTYUIA", "", false},
      {"12a", "", false},
      {" 12", "", false},
      {kAddr, "", false},
  };
  for (const auto& c : cases) {
    auto [part, diamond] = IsQDNSaddress(c.text);
    EXPECT_EQ(diamond, c.diamond) << c.text;
    EXPECT_EQ(part, c.part) << c.text;
  }
}

}  // namespace
}  // namespace varkel::protocol
