/*
 * Runs HttpsGet against a local scripted HTTPS service and checks QueryEscape on its own. Each
 * request test starts a service with a handler that builds the reply from the request, then
 * compares the returned body or error with it. Where it matters, the service's record of requests
 * shows what really went over the wire.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/net/https.hpp"
#include "support/https_service.hpp"

namespace varkel::platform {
namespace {

using namespace std::chrono_literals;
using testsupport::HttpReply;
using testsupport::HttpRequestSeen;
using testsupport::ScriptedHttpsService;

// Trusts the service's own CA and sets time limits well above what a local exchange needs; tests
// copy and change these for the limit they probe.
HttpGetOptions TestOptions() {
  HttpGetOptions o;
  o.ca_file = ScriptedHttpsService::CaFile();
  o.connect_timeout = 5s;
  o.total_timeout = 10s;
  return o;
}

TEST(HttpsGet, ReturnsTheBodyWhateverTheStatus) {
  auto service = ScriptedHttpsService::Start([](const HttpRequestSeen& req) {
    HttpReply r;
    r.status = req.target == "/ok" ? 200 : 500;
    r.body = req.target == "/ok" ? R"({"a":1})" : "<html>oops</html>";
    return r;
  });
  ASSERT_TRUE(service.Ok()) << service.Err().Text();
  auto ok = HttpsGet((*service)->BaseUrl() + "/ok", TestOptions());
  ASSERT_TRUE(ok.Ok()) << ok.Err().Text();
  EXPECT_EQ(*ok, R"({"a":1})");
  // A status of 500 is still a successful fetch: an error result is kept for requests that
  // produced no usable reply.
  auto error_page = HttpsGet((*service)->BaseUrl() + "/fail", TestOptions());
  ASSERT_TRUE(error_page.Ok()) << error_page.Err().Text();
  EXPECT_EQ(*error_page, "<html>oops</html>");
  auto seen = (*service)->Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
}

TEST(HttpsGet, DoesNotFollowRedirects) {
  auto service = ScriptedHttpsService::Start([](const HttpRequestSeen& req) {
    HttpReply r;
    if (req.target == "/start") {
      r.status = 302;
      r.headers = {{"Location", "/elsewhere"}};
      r.body = "moved";
    } else {
      // This body would come back if the client went on to the redirect's target.
      r.body = R"({"address":"smuggled"})";
    }
    return r;
  });
  ASSERT_TRUE(service.Ok());
  auto body = HttpsGet((*service)->BaseUrl() + "/start", TestOptions());
  ASSERT_TRUE(body.Ok()) << body.Err().Text();
  EXPECT_EQ(*body, "moved");
  auto seen = (*service)->Requests();
  // One recorded request proves that the target was never contacted, which the body alone would
  // not show.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/start");
}

TEST(HttpsGet, GivesUpOnAStalledService) {
  auto service = ScriptedHttpsService::Start([](const HttpRequestSeen&) {
    HttpReply r;
    r.stall = true;
    return r;
  });
  ASSERT_TRUE(service.Ok());
  HttpGetOptions o = TestOptions();
  // Only the total limit is cut, so the connection can be made as usual and the wait for the reply
  // is what runs out.
  o.total_timeout = 300ms;
  std::string url = (*service)->BaseUrl() + "/customer/login_resolution";
  auto body = HttpsGet(url, o);
  ASSERT_FALSE(body.Ok());
  // Searching backwards from position 0 matches at the start or not at all, so this checks the
  // prefix.
  EXPECT_EQ(body.Err().Text().rfind("Get \"" + url + "\": ", 0), 0u) << body.Err().Text();
  EXPECT_NE(body.Err().Text().find("timed out"), std::string::npos) << body.Err().Text();
}

TEST(HttpsGet, CapsTheBody) {
  // With a length header the excess can be known in advance; without one it shows only as bytes
  // arrive. Both must give the same error.
  for (bool omit_length : {false, true}) {
    SCOPED_TRACE(omit_length ? "no length" : "with length");
    auto service = ScriptedHttpsService::Start([omit_length](const HttpRequestSeen&) {
      HttpReply r;
      r.body = std::string(3000, 'x');
      r.omit_length = omit_length;
      return r;
    });
    ASSERT_TRUE(service.Ok());
    HttpGetOptions o = TestOptions();
    // One byte below the body's 3000, then exactly 3000 further down, which pins the limit as
    // inclusive.
    o.max_body = 2999;
    std::string url = (*service)->BaseUrl() + "/big";
    auto body = HttpsGet(url, o);
    ASSERT_FALSE(body.Ok());
    EXPECT_EQ(body.Err().Text(), "Get \"" + url + "\": http: response body too large");
    o.max_body = 3000;
    auto fits = HttpsGet(url, o);
    ASSERT_TRUE(fits.Ok()) << fits.Err().Text();
    EXPECT_EQ(fits->size(), 3000u);
  }
}

TEST(HttpsGet, VerifiesTheServiceAndRefusesPlainHttp) {
  auto service = ScriptedHttpsService::Start(
      [](const HttpRequestSeen&) { return HttpReply::Json("{}"); });
  ASSERT_TRUE(service.Ok());
  HttpGetOptions system_store = TestOptions();
  system_store.ca_file.clear();
  EXPECT_FALSE(HttpsGet((*service)->BaseUrl() + "/", system_store).Ok());
  std::string by_name = fmt::format("https://localhost:{}/", (*service)->Port());
  EXPECT_FALSE(HttpsGet(by_name, TestOptions()).Ok()) << "the certificate names 127.0.0.1 only";
  std::string plain = fmt::format("http://127.0.0.1:{}/", (*service)->Port());
  EXPECT_FALSE(HttpsGet(plain, TestOptions()).Ok());
  // The same service answers once CA, name and scheme are right, so the refusals above come from
  // those and not from a dead service.
  EXPECT_TRUE(HttpsGet((*service)->BaseUrl() + "/", TestOptions()).Ok());
}

TEST(QueryEscape, EncodesReservedCharacters) {
  // Escaping works byte by byte: the two bytes 0xc3 0xa9 become %C3%A9. A plus is escaped because
  // many decoders read a bare one as a space.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"abcXYZ019-._~", "abcXYZ019-._~"},
      {"+0001", "%2B0001"},
      {"a&b=c", "a%26b%3Dc"},
      {"a b/c?d#e", "a%20b%2Fc%3Fd%23e"},
      {"%", "%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace varkel::platform
