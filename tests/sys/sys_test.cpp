// Paths relative to the program's own directory.

#include <gtest/gtest.h>

#include <filesystem>

#include "sys/sys.hpp"

namespace varkel::sys {
namespace {

namespace fs = std::filesystem;

TEST(ProgramRelativePath, CleanPathTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/b/c", "/a/b/c"},          {"/a//b///c/", "/a/b/c"}, {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},         {"/../a", "/a"},          {"/", "/"},
      {"/a/b/../../..", "/"},        {"a/../../b", "../b"},    {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

TEST(ProgramRelativePath, AbsoluteUnchangedRelativeInsideProgramDirectory) {
  EXPECT_EQ(AbsDir("/x//y/../z"), "/x//y/../z");
  // Compare with the real folder of this test program, found independently.
  std::string exe = fs::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(AbsDir("varkel_durnquist_bill_data"), exe + "/varkel_durnquist_bill_data");
  EXPECT_EQ(AbsDir("./a/../b"), exe + "/b");
  // The working directory plays no part.
  fs::path before = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  EXPECT_EQ(AbsDir("varkel_durnquist_bill_data"), exe + "/varkel_durnquist_bill_data");
  fs::current_path(before);
}

}  // namespace
}  // namespace varkel::sys
