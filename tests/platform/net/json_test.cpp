/*
 * Checks JsonReader's parsing, its lookups by key path and the exact error texts. One fixed
 * document serves the lookup tests, while the refusal and depth tests build their own input.
 */
#include <gtest/gtest.h>

#include "platform/net/json.hpp"

namespace varkel::platform {
namespace {

constexpr char kDoc[] = R"({
  "errmsg": "",
  "n": 7, "neg": -1, "big": 18446744073709551615, "frac": 1.5, "exp": 1e3,
  "s": "text with \"quotes\" and \u00e9",
  "obj": {"inner": {"leaf": "deep"}, "list": [1, 2]},
  "nul": null, "flag": true
})";

TEST(JsonReader, ReadsByKeyPath) {
  auto doc = JsonReader::Parse(kDoc);
  ASSERT_TRUE(doc.Ok()) << doc.Err().Text();
  EXPECT_EQ(doc->GetString({"errmsg"}).Value(), "");
  EXPECT_EQ(doc->GetString({"s"}).Value(), "text with \"quotes\" and \xc3\xa9");
  EXPECT_EQ(doc->GetString({"obj", "inner", "leaf"}).Value(), "deep");
  // The raw value is printed compactly: the document's "[1, 2]" comes back without the space.
  EXPECT_EQ(doc->GetRaw({"obj", "list"}).Value(), "[1,2]");
  EXPECT_EQ(doc->GetInt({"n"}).Value(), 7);
  EXPECT_EQ(doc->GetInt({"neg"}).Value(), -1);
  // The number is 2^64 - 1, which does not fit a signed 64-bit integer; its bit pattern is kept
  // and reads as -1.
  EXPECT_EQ(doc->GetInt({"big"}).Value(), -1);  // all 64 bits set
}

TEST(JsonReader, ReportsMissingKeysAndWrongKinds) {
  auto doc = JsonReader::Parse(kDoc);
  ASSERT_TRUE(doc.Ok());
  // A path steps through objects only, so a key below a string or an index into a list counts as
  // missing. A value of the wrong kind is quoted in the error in its compact form.
  struct Case {
    JsonReader::Path path;
    const char* error;
  } cases[] = {
      {{"missing"}, "Key path not found"},
      {{"obj", "missing"}, "Key path not found"},
      {{"s", "below a string"}, "Key path not found"},
      {{"obj", "list", "0"}, "Key path not found"},
      {{"n"}, "Value is not a string: 7"},
      {{"nul"}, "Value is not a string: null"},
      {{"flag"}, "Value is not a string: true"},
      {{"obj", "list"}, "Value is not a string: [1,2]"},
      {{"obj", "inner"}, R"(Value is not a string: {"leaf":"deep"})"},
  };
  for (const auto& c : cases) {
    auto got = doc->GetString(c.path);
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.error);
  }
  EXPECT_FALSE(doc->GetInt({"frac"}).Ok());
  // 1e3 is a whole number in value, but its exponent form is still refused as an integer.
  EXPECT_FALSE(doc->GetInt({"exp"}).Ok());
  EXPECT_FALSE(doc->GetInt({"s"}).Ok());
  EXPECT_EQ(doc->GetInt({"missing"}).Err().Text(), "Key path not found");
}

TEST(JsonReader, RefusesTextThatIsNotJson) {
  // The last text is a valid document followed by a second one, which must be refused too.
  for (const char* text : {"", "<html><body>502 Bad Gateway</body></html>", "{\"a\":", "{} {}"}) {
    auto doc = JsonReader::Parse(text);
    ASSERT_FALSE(doc.Ok()) << text;
    EXPECT_NE(doc.Err().Text().find("parse error"), std::string::npos) << doc.Err().Text();
  }
}

TEST(JsonReader, BoundsTheNestingOfAnOutsideDocument) {
  // The surrounding object is a level of its own, so depth brackets give depth + 1 levels. That is
  // why kJsonMaxDepth - 1 sits exactly at the bound.
  auto nested = [](size_t depth, const std::string& inner = "") {
    return "{\"channel\":" + std::string(depth, '[') + inner + std::string(depth, ']') + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"at the bound", nested(kJsonMaxDepth - 1), true},
      {"brackets inside a string do not count", nested(kJsonMaxDepth - 1, R"("[[{{\"[[")"), true},
      {"one level too deep", nested(kJsonMaxDepth), false},
      // Deep enough to overflow the stack of anything that walks it.
      {"a hundred thousand levels", nested(100000), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = JsonReader::Parse(c.text);
    ASSERT_EQ(doc.Ok(), c.ok) << (doc.Ok() ? "" : doc.Err().Text());
    if (doc.Ok()) {
      // The wrapper takes 12 characters, 11 for the opening brace, key and colon and 1 for the
      // closing brace; the rest is the value.
      EXPECT_EQ(doc->GetRaw({"channel"}).Value().size(), c.text.size() - 12);
      EXPECT_FALSE(doc->GetString({"channel"}).Ok());
    } else {
      // The depth error has its own text, so it cannot be confused with a syntax error.
      EXPECT_EQ(doc.Err().Text(), kJsonTooDeep);
    }
  }
}

}  // namespace
}  // namespace varkel::platform
