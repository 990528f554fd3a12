#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/browser/browser.hpp"

namespace varkel::platform {
namespace {

namespace fs = std::filesystem;

TEST(ScriptStringLiteral, EscapesByJsonRules) {
  struct Case {
    std::string text;
    std::string literal;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {std::string("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
      {"\x1f\x7f\b\f", R"("\u001f\u007f\b\f")"},
      {"</script><b>&amp;", R"("\u003c/script\u003e\u003cb\u003e\u0026amp;")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"₰1,234:248 汉字 😀", "\"₰1,234:248 汉字 😀\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScriptStringLiteral(c.text), c.literal) << c.text;
  }
}

TEST(ScriptStringLiteral, ReplacesInvalidUtf8LikeABrowserDecoder) {
  // Expected values follow the WHATWG decoder: one U+FFFD for each maximal
  // ill-formed subsequence.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string decoded;
  } cases[] = {
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                      // overlong
      {"\xE0\x80\xAF", r + r + r},              // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},              // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
      {"\xE2\x82", r},                          // cut short at the end
      {"\xE2\x82x", r + "x"},                   // cut short before ASCII
      {"\xF0\x9F\x98", r},                      // cut four-byte sequence
      {"\x80\x80", r + r},                      // lone continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScriptStringLiteral(c.bytes), "\"" + c.decoded + "\"");
  }
}

TEST(ScriptStringLiteral, IsValidJsonHoldingTheText) {
  // nlohmann's parser refuses raw control characters and invalid UTF-8.
  const std::string valid[] = {"multi\nline \"quoted\" \\ text", "\u2028\u2029",
                               std::string(1, '\0'), "汉字 \t</script>"};
  for (const auto& text : valid) {
    auto parsed = nlohmann::json::parse(ScriptStringLiteral(text), nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << text;
    EXPECT_EQ(parsed.get<std::string>(), text);
  }
  for (const std::string text : {"\xFF\xFE", "ok\xC3", "\xED\xBF\xBF"}) {
    EXPECT_TRUE(nlohmann::json::parse(ScriptStringLiteral(text), nullptr, false).is_string());
  }
}

TEST(PageDataUrl, PercentEncodesEverythingButUnreserved) {
  EXPECT_EQ(PageDataUrl("<p class=\"x\">a-b_c.d~e 100%#</p>"),
            "data:text/html,%3Cp%20class%3D%22x%22%3Ea-b_c.d~e%20100%25%23%3C%2Fp%3E");
  EXPECT_EQ(PageDataUrl("₰"), "data:text/html,%E2%82%B0");
}

class FakeBrowsers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "varkel-find-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::string Dir(const std::string& name) {
    fs::create_directories(root_ / name);
    return (root_ / name).string();
  }
  std::string Exe(const std::string& dir, const std::string& name, bool executable = true) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }
  fs::path root_;
};

TEST_F(FakeBrowsers, SearchOrderAndExplicitSetting) {
  const std::string a = Dir("a"), b = Dir("b"), empty = Dir("empty");
  const std::string chrome_a = Exe(a, "google-chrome");
  const std::string chromium_b = Exe(b, "chromium");
  const std::string brave_a = Exe(a, "brave-browser");
  Exe(a, "chromium-browser", false);  // not executable: skipped
  const std::string custom = Exe(empty, "my-browser");

  struct Case {
    std::string explicit_path, search_path, want;  // want empty: an error
  } cases[] = {
      {"", a + ":" + b, chromium_b},     // name order before folder order
      {"", a, chrome_a},                 // chromium-browser is not executable
      {"", "::" + a + ":", chrome_a},    // empty entries are skipped
      {"", empty, ""},
      {"", "", ""},
      {custom, a + ":" + b, custom},     // an explicit path wins
      {"brave-browser", a + ":" + b, brave_a},  // an explicit bare name is looked up
      {empty + "/missing", a, ""},       // no fallback to the search
      {a + "/chromium-browser", a, ""},  // not executable
      {"missing-browser", a, ""},
  };
  for (const auto& c : cases) {
    auto found = FindBrowser(c.explicit_path, c.search_path);
    if (c.want.empty()) {
      EXPECT_TRUE(found.Failed()) << c.explicit_path << " | " << c.search_path;
    } else {
      ASSERT_TRUE(found.Ok()) << found.Err().Text();
      EXPECT_EQ(*found, c.want);
    }
  }
}

}  // namespace
}  // namespace varkel::platform
