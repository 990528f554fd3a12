/*
 * Serves canned replies from a scripted HTTPS service and checks what the channel lookup and the
 * diamond lookup make of them: parsed records, exact error texts and the request target that went
 * out. ChannelJson and Reply build a good body, and the failure tables depart from it one piece at
 * a time. Fixed starts the service that hands the body out and lets a test read back the requests
 * seen. The integer conversions are tested on the channel parser directly, without a service.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fields/address.hpp"
#include "platform/net/json.hpp"
#include "protocol/resolution.hpp"
#include "support/https_service.hpp"

namespace varkel::protocol {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestSeen;
using testsupport::ScriptedHttpsService;

constexpr char kLeft[] = "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2";
constexpr char kRight[] = "1A1zP1eP5QGefi2DMPTfTL5SLmv7DivfNa";
// The sixteen bytes all differ, so a swapped or dropped byte would show in the hex form that the
// request target carries.
const fields::Bytes16 kChannel(Buffer{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff});

// Starts from the defaults of the code under test, so its own body limit and redirect rule are
// what the tests meet. The CA file lets the client verify the scripted service's certificate.
platform::HttpGetOptions TestHttp() {
  platform::HttpGetOptions o = DefaultResolutionHttp();
  o.ca_file = ScriptedHttpsService::CaFile();
  return o;
}

// `extra` is pasted in just before the closing brace, so it must be empty or begin with a comma,
// as in `,"channel_id":"..."`.
std::string ChannelJson(std::string extra = "") {
  // Doubled braces are literal ones to fmt. The amounts carry a sign, a thousands comma and a unit
  // prefix on purpose: they must read the same as 1234:248 and 5:240.
  return fmt::format(
      R"({{"left_address":"{}","right_address":"{}","status":1,"reuse_version":7,)"
      R"("left_amount":"₰1,234:248","right_amount":"VKQ5:240"{}}})",
      kLeft, kRight, extra);
}

// Both arguments go in as raw JSON, not as quoted strings, so a case can pass `[1]` or `{}` in
// place of a good object.
std::string Reply(std::string channel = ChannelJson(),
                  std::string sernode = R"({"gateway":"127.0.0.1:8443"})") {
  return fmt::format(R"({{"errmsg":"","sernode":{},"channel":{}}})", sernode, channel);
}

// One service that answers every request with `body`.
struct Fixed {
  std::unique_ptr<ScriptedHttpsService> service;
  // A constructor cannot use ASSERT, so a failed start leaves `service` null. Tests must check it
  // before they call BaseUrl.
  explicit Fixed(HttpReply reply) {
    // The handler keeps its own copy of the reply, because it runs after this constructor has
    // returned and the parameter is gone.
    auto s = ScriptedHttpsService::Start([reply](const HttpRequestSeen&) { return reply; });
    EXPECT_TRUE(s.Ok()) << s.Err().Text();
    if (s.Ok()) service = std::move(*s);
  }
  explicit Fixed(std::string body) : Fixed(HttpReply::Json(std::move(body))) {}
};

TEST(ChannelLookup, ReadsBothRecords) {
  // The reply names a different channel id than the one asked for, so the test can tell which of
  // the two ends up in the record.
  Fixed f(Reply(ChannelJson(R"(,"channel_id":"ffffffffffffffffffffffffffffffff")")));
  ASSERT_TRUE(f.service);
  auto got = RequestChannelAndSernodeInfoFromLoginResolutionApi(f.service->BaseUrl(), kChannel,
                                                                "Servicer1", TestHttp());
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  EXPECT_EQ(got->channel.ChannelId, kChannel) << "the id asked for, whatever the reply says";
  EXPECT_EQ(fields::ToReadable(got->channel.LeftAddress), kLeft);
  EXPECT_EQ(fields::ToReadable(got->channel.RightAddress), kRight);
  EXPECT_EQ(got->channel.LeftAmount, fields::NewAmountFromFinString("1234:248").Value());
  EXPECT_EQ(got->channel.RightAmount, fields::NewAmountFromFinString("5:240").Value());
  EXPECT_EQ(got->channel.ReuseVersion.V, 7u);
  EXPECT_EQ(got->channel.Status.V, 1);
  EXPECT_EQ(got->sernode.Gateway.Value(), "127.0.0.1:8443");
  auto seen = f.service->Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The id travels as 32 lower-case hex digits without separators.
  EXPECT_EQ(seen[0].target, "/customer/login_resolution?channel_id=00112233445566778899aabbccddeeff"
                            "&servicer_name=Servicer1");
}

TEST(ChannelLookup, FailsWithTheRightText) {
  // Lacks nothing but the left address, so that field alone can cause the failure.
  const std::string no_left = fmt::format(
      R"({{"right_address":"{}","left_amount":"1:248","right_amount":"1:248"}})", kRight);
  // A missing or non-string left address gives the general "Channel not find" text, while the
  // right address and the amounts are named in their errors. The left address is judged first: in
  // the case where it is a number, the right address "x" is bad too, yet the general text comes
  // back. The bad left address differs from kLeft in its last character alone. The 100000 nested
  // brackets must end in the depth error instead of using up the stack.
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // exact text; empty when only a failure is required
  } cases[] = {
      {"service error, kept as sent", R"({"errmsg":"servicer 100% busy %s"})",
       "servicer 100% busy %s"},
      {"no sernode", R"({"errmsg":"","channel":{}})", "Key path not found"},
      {"sernode without gateway", Reply(ChannelJson(), "{}"), "Channel not find in rpc data api."},
      {"gateway not a string", Reply(ChannelJson(), R"({"gateway":8443})"),
       "Channel not find in rpc data api."},
      {"sernode not an object", Reply(ChannelJson(), "[1]"), "Channel not find in rpc data api."},
      {"gateway with a path", Reply(ChannelJson(), R"({"gateway":"evil.example/x?y=1"})"),
       "Servicer gateway in rpc data api is not valid."},
      {"gateway with credentials", Reply(ChannelJson(), R"({"gateway":"u:p@host:1"})"),
       "Servicer gateway in rpc data api is not valid."},
      {"no channel", R"({"sernode":{"gateway":"h:1"}})", "Key path not found"},
      {"sernode nested without bound",
       R"({"sernode":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       platform::kJsonTooDeep},
      {"no left address", Reply(no_left), "Channel not find in rpc data api."},
      {"left address a number",
       Reply(R"({"left_address":5,"right_address":"x","left_amount":"1:248","right_amount":"1:248"})"),
       "Channel not find in rpc data api."},
      {"left address bad",
       Reply(fmt::format(R"({{"left_address":"1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN3","right_address":"{}",)"
                         R"("left_amount":"1:248","right_amount":"1:248"}})", kRight)),
       "Channel left_address is not valid: Address format error"},
      {"right address missing",
       Reply(fmt::format(R"({{"left_address":"{}","left_amount":"1:248","right_amount":"1:248"}})", kLeft)),
       "Channel right_address: Key path not found"},
      {"left amount missing",
       Reply(fmt::format(R"({{"left_address":"{}","right_address":"{}","right_amount":"1:248"}})",
                         kLeft, kRight)),
       "Channel left_amount: Key path not found"},
      {"right amount bad",
       Reply(fmt::format(R"({{"left_address":"{}","right_address":"{}","left_amount":"1:248",)"
                         R"("right_amount":"1:2:3"}})", kLeft, kRight)),
       "Channel right_amount is not valid: format error"},
      {"right amount a number",
       Reply(fmt::format(R"({{"left_address":"{}","right_address":"{}","left_amount":"1:248",)"
                         R"("right_amount":12}})", kLeft, kRight)),
       "Channel right_amount: Value is not a string: 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixed f(c.body);
    ASSERT_TRUE(f.service);
    auto got = RequestChannelAndSernodeInfoFromLoginResolutionApi(f.service->BaseUrl(), kChannel,
                                                                  "S", TestHttp());
    ASSERT_FALSE(got.Ok());
    // The whole text is compared, so the "100% busy %s" case also proves that a service's message
    // is not run through a formatter on its way out.
    EXPECT_EQ(got.Err().Text(), c.error);
  }
}

// Integers are cut to the width of their field: status 300 becomes 300 - 256 = 44 in eight bits,
// reuse version -1 becomes 4294967295, and 4294967297 becomes 1 in 32 bits. Fractions, exponents,
// strings, booleans, null and absent keys read as 0, and none of them fails the parse.
TEST(ChannelLookup, MissingOrOddIntegersReadAsZero) {
  struct Case {
    const char* extra;
    uint32_t reuse;
    uint8_t status;
  } cases[] = {
      {"", 0, 0},
      {R"(,"status":300,"reuse_version":-1)", 4294967295u, 44},
      {R"(,"status":1.5,"reuse_version":1e3)", 0, 0},
      {R"(,"status":"3","reuse_version":null)", 0, 0},
      {R"(,"status":true,"reuse_version":4294967297)", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    std::string channel = fmt::format(
        R"({{"left_address":"{}","right_address":"{}","left_amount":"1:248","right_amount":"2:248"{}}})",
        kLeft, kRight, c.extra);
    auto got = ParseRpcDataChannelInfoByJSON(kChannel, channel);
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(got->ReuseVersion.V, c.reuse);
    EXPECT_EQ(got->Status.V, c.status);
    // The total is the sum of both sides: 1:248 and 2:248 make 3:248.
    EXPECT_EQ(got->GetLeftAndRightTotalAmount().value(),
              fields::NewAmountFromFinString("3:248").Value());
  }
}

// The servicer name holds characters that have a meaning in a query. Left as they are,
// "&channel_id=1" would add a second channel_id parameter; escaped, the text stays inside
// servicer_name as %26channel_id%3D1. The default-made id gives an empty value but keeps its key.
TEST(ChannelLookup, EmptyErrmsgIsSuccessAndTheQueryIsEscaped) {
  Fixed f(Reply());
  ASSERT_TRUE(f.service);
  auto got = RequestChannelAndSernodeInfoFromLoginResolutionApi(
      f.service->BaseUrl(), fields::Bytes16(), "a+b&channel_id=1", TestHttp());
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  auto seen = f.service->Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target,
            "/customer/login_resolution?channel_id=&servicer_name=a%2Bb%26channel_id%3D1");
}

TEST(ChannelLookup, ServiceFailuresReachTheCaller) {
  // The 502 status does not shape the error: the lookup tries the body as JSON, and the HTML fails
  // there.
  HttpReply html;
  html.status = 502;
  html.content_type = "text/html";
  html.body = "<html><body>Bad Gateway</body></html>";
  HttpReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "/customer/login_resolution?x=1"}};
  // With the empty body the redirect reply itself fails to parse. Had the Location been followed,
  // a second request would be counted below.
  redirect.body = "";
  HttpReply stall;
  stall.stall = true;
  // Two mebibytes of spaces before a good reply. JSON allows leading white space, so the size
  // limit is the one thing that can refuse this body.
  HttpReply huge = HttpReply::Json(std::string(2 << 20, ' ') + Reply());
  struct Case {
    const char* name;
    HttpReply reply;
    std::string part;  // a piece of the error text
  } cases[] = {
      {"html error page", html, "parse error"},
      {"redirect not followed", redirect, "parse error"},
      {"stall", stall, "timed out"},
      {"oversize body", huge, "http: response body too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixed f(c.reply);
    ASSERT_TRUE(f.service);
    platform::HttpGetOptions http = TestHttp();
    // Bounds the stall case, which has no other end. The remaining cases fail on what they
    // receive.
    http.total_timeout = 500ms;
    auto got = RequestChannelAndSernodeInfoFromLoginResolutionApi(f.service->BaseUrl(), kChannel,
                                                                  "S", http);
    ASSERT_FALSE(got.Ok());
    EXPECT_NE(got.Err().Text().find(c.part), std::string::npos) << got.Err().Text();
    // One request for each case means that the lookup neither followed the redirect nor tried
    // again after a failure.
    EXPECT_EQ(f.service->Requests().size(), 1u);
  }
}

TEST(DiamondLookup, ReturnsTheAddress) {
  Fixed f(fmt::format(R"({{"errmsg":"","address":"{}"}})", kLeft));
  ASSERT_TRUE(f.service);
  auto got = RequestRpcReqDiamondNameServiceFromLoginResolutionApi(f.service->BaseUrl(), "+0001",
                                                                   TestHttp());
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  EXPECT_EQ(*got, kLeft);
  auto seen = f.service->Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The plus sign must go out as %2B, since a bare one in a query is commonly read as a space.
  EXPECT_EQ(seen[0].target, "/customer/qdns_analyze?diamond=%2B0001");
}

TEST(DiamondLookup, FailsWithTheRightText) {
  // The body with a numeric address has no errmsg at all, and the error is still about the
  // address: an absent errmsg counts as success. The long case begins with a valid address, but
  // the channel and servicer parts behind it make the whole string invalid.
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"service error", R"({"errmsg":"diamond WTYUIA not found"})", "diamond WTYUIA not found"},
      {"no address", R"({"errmsg":""})", "Key path not found"},
      {"address a number", R"({"address":12})", "Value is not a string: 12"},
      {"address with a channel and servicer",
       fmt::format(R"({{"address":"{}_00112233445566778899aabbccddeeff_Other"}})", kLeft),
       "The diamond service returned an invalid address."},
      {"empty address", R"({"address":""})", "The diamond service returned an invalid address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixed f(c.body);
    ASSERT_TRUE(f.service);
    auto got = RequestRpcReqDiamondNameServiceFromLoginResolutionApi(f.service->BaseUrl(),
                                                                     "WTYUIA", TestHttp());
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.error);
  }
}

}  // namespace
}  // namespace varkel::protocol
