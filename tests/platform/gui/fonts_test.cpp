#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/gui/fonts.hpp"

namespace varkel::platform {
namespace {

// fontconfig's own command-line lister asked for files only, each once in
// its order.
std::vector<std::string> FcListFiles() {
  std::vector<std::string> files;
  FILE* pipe = ::popen("fc-list : file", "r");
  if (!pipe) return files;
  std::set<std::string> seen;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ' || path.back() == ':')) {
      path.pop_back();
    }
    if (!path.empty() && seen.insert(path).second) files.push_back(path);
  }
  ::pclose(pipe);
  return files;
}

TEST(SystemFonts, ListsTheFilesFontconfigKnowsInItsOrder) {
  auto files = ListSystemFontFiles();
  ASSERT_TRUE(files.Ok()) << files.Err().Text();
  const auto expected = FcListFiles();
  ASSERT_FALSE(expected.empty()) << "fc-list found no fonts";
  EXPECT_EQ(*files, expected);
  // The CJK font that the set-up installs is among them.
  bool cjk = false;
  for (const auto& f : *files) cjk = cjk || f.find("wqy-microhei.ttc") != std::string::npos;
  EXPECT_TRUE(cjk);
}

}  // namespace
}  // namespace varkel::platform
