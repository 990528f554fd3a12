// Page calls, the log's time text and the servicer silence rule.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>

#include "client/client.hpp"
#include "client/page.hpp"
#include "client/user.hpp"

namespace varkel::client {
namespace {

using nlohmann::json;

// The call's name and its arguments read back by a JSON reader, which takes
// them exactly as a script engine would.
std::pair<std::string, json> Call(const std::string& script) {
  // Cuts at the first '(' and the last ')', so brackets inside a text stay in the arguments. For
  // Logout("x") open is 6 and the size 11, so the arguments are the 11 - 6 - 2 = 3 characters "x"
  // with its quotes.
  size_t open = script.find('(');
  EXPECT_NE(open, std::string::npos);
  EXPECT_EQ(script.back(), ')');
  std::string args = script.substr(open + 1, script.size() - open - 2);
  // The added brackets turn the argument list into one array, whose size is the number of
  // arguments. A raw quote or line break left in a text makes the parse throw, which fails the
  // test.
  return {script.substr(0, open), json::parse("[" + args + "]")};
}

// Texts that could break a script string. The one beginning with a quote and a bracket would end
// the call and start a second one if its quotes got through, and the empty text must still arrive
// as one argument.
const std::string kHostile[] = {
    "plain",
    "<b>bold</b> & <script>alert(1)</script>",
    "back\\slash",
    "line\nbreak\r\n",
    "tab\tand\x01control",
    "sep\u2028ara\u2029tors",
    "quote\"s \"everywhere\"",
    "\");Logout(\"x",
    "",
};

// The expected form of a text: its double quotes are dropped, not escaped, and all else stays.
std::string NoQuotes(std::string s) {
  std::erase(s, '"');
  return s;
}

TEST(PageScripts, FreeTextsArriveAsOneStringWithoutDoubleQuotes) {
  for (const auto& text : kHostile) {
    struct Case {
      std::string script;
      std::string name;
    } cases[] = {{ScriptShowStatusLog(text), "ShowStatusLog"},
                 {ScriptShowPaymentError(text), "ShowPaymentError"},
                 {ScriptLogout(text), "Logout"}};
    for (const auto& c : cases) {
      auto [name, args] = Call(c.script);
      EXPECT_EQ(name, c.name);
      ASSERT_EQ(args.size(), 1u) << c.script;
      EXPECT_EQ(args[0].get<std::string>(), NoQuotes(text)) << c.script;
    }
    // The two flags travel as the numbers 1 and 0; a JSON true would not compare equal to 1.
    auto [name, args] = Call(ScriptShowLogOnPrint(text, true, false));
    EXPECT_EQ(name, "ShowLogOnPrint");
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].get<std::string>(), NoQuotes(text));
    EXPECT_EQ(args[1], 1);
    EXPECT_EQ(args[2], 0);
  }
}

TEST(PageScripts, ExactShapes) {
  EXPECT_EQ(ScriptShowLogOnPrint("a\"b", false, true), "ShowLogOnPrint(\"ab\", 0, 1)");
  // The fourth value is the largest 64-bit unsigned number, so passing it through a signed type or
  // a double would show here.
  EXPECT_EQ(ScriptUpdateBalance("x", "y", 3, 18446744073709551615ull, ""),
            "UpdateBalance(\"x\",\"y\",3,18446744073709551615,\"\")");
  EXPECT_EQ(ScriptInitAccount("ab", "addr_srv"), "InitAccount(\"ab\",\"addr_srv\")");
  EXPECT_EQ(ScriptSelectPaymentPaths("n", {"p1, total fee: f", "p2"}),
            "SelectPaymentPaths(\"n\", [\"p1, total fee: f\",\"p2\"])");
  EXPECT_EQ(ScriptSelectPaymentPaths("n", {}), "SelectPaymentPaths(\"n\", [])");
  EXPECT_EQ(ScriptLogout("Network exception. You have logged out"),
            "Logout(\"Network exception. You have logged out\")");
}

TEST(PageScripts, PathItemsAndUpdateValuesAreLiterals) {
  std::vector<std::string> items(std::begin(kHostile), std::end(kHostile));
  auto [name, args] = Call(ScriptSelectPaymentPaths("Transfer \"x\" <y>", items));
  EXPECT_EQ(name, "SelectPaymentPaths");
  ASSERT_EQ(args.size(), 2u);
  // The first argument keeps its double quotes, escaped in the script, while the list items below
  // lose theirs.
  EXPECT_EQ(args[0].get<std::string>(), "Transfer \"x\" <y>");
  ASSERT_EQ(args[1].size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(args[1][i].get<std::string>(), NoQuotes(items[i]));

  auto [n2, a2] = Call(ScriptUpdateBalance("\u20B01:248", "<cap>", 7, 9, "01ab"));
  EXPECT_EQ(n2, "UpdateBalance");
  EXPECT_EQ(a2, json::parse(R"(["₰1:248","<cap>",7,9,"01ab"])"));
}

// Puts the process in UTC for one test, so that local time text does not depend on the machine.
class UtcZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copied into a string because setenv may invalidate the pointer from getenv; nullopt tells an
    // unset variable from an empty one.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again after the change.
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(UtcZone, LogTimeText) {
  using namespace std::chrono;
  // 2024-05-06 07:08:09 UTC
  const sys_seconds base = sys_days{year{2024} / 5 / 6} + hours{7} + minutes{8} + seconds{9};
  // Fractions go down to milliseconds and lose their trailing zeros, so 250 ms prints .25 and 5 ms
  // prints .005. 999 microseconds are cut off, not rounded up to .001.
  struct Case {
    system_clock::duration add;
    const char* want;
  } cases[] = {
      {milliseconds{0}, "2024-05-06 07:08:09"},
      {milliseconds{250}, "2024-05-06 07:08:09.25"},
      {milliseconds{5}, "2024-05-06 07:08:09.005"},
      {milliseconds{100}, "2024-05-06 07:08:09.1"},
      {microseconds{999}, "2024-05-06 07:08:09"},
      {milliseconds{999}, "2024-05-06 07:08:09.999"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTimeText(base + c.add), c.want);
}

TEST(ServicerSilence, WholeSecondsRule) {
  using namespace std::chrono;
  const system_clock::time_point t = sys_seconds{seconds{1700000000}};
  // Both times count in whole seconds and the difference must exceed 60. From 0.999 to 61 is 61 -
  // 0 = 61, which ends it, though only 60.001 s passed; from 0 to 60.999 is 60, which does not.
  struct Case {
    system_clock::duration last_after_t;
    system_clock::duration now_after_t;
    bool ends;
  } cases[] = {
      {seconds{0}, seconds{60}, false},
      {seconds{0}, seconds{61}, true},
      {seconds{0}, seconds{60} + milliseconds{999}, false},
      {milliseconds{999}, seconds{61}, true},  // last heard late in second t
      {seconds{0}, seconds{0}, false},
      {seconds{5}, seconds{0}, false},  // a clock step backwards ends nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(ServicerSilentTooLong(t + c.last_after_t, t + c.now_after_t, seconds{60}), c.ends)
        << duration_cast<milliseconds>(c.now_after_t - c.last_after_t).count();
}

}  // namespace
}  // namespace varkel::client
