#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <utility>

#include "platform/files/files.hpp"
#include "support/as_nobody.hpp"

namespace varkel::platform {
namespace {

namespace fs = std::filesystem;
using testsupport::AsNobody;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "varkel-files-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, ec);
    for (auto& entry : fs::recursive_directory_iterator(path_, ec)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ProgramDirectory, IsTheFolderOfTheRunningBinary) {
  auto dir = ProgramDirectory();
  ASSERT_TRUE(dir.Ok()) << dir.Err().Text();
  EXPECT_EQ(fs::path(*dir), fs::canonical(VARKEL_TEST_BINARY_DIR));

  // Resolved once: a change of working folder does not move it.
  const auto old_cwd = fs::current_path();
  fs::current_path("/");
  auto again = ProgramDirectory();
  fs::current_path(old_cwd);
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(*again, *dir);
}

TEST(WholeFile, WriteReadReplaceDelete) {
  TempDir tmp;
  const std::string path = tmp.File("bill.dat");
  const Buffer cases[] = {ToBuffer("first version"), Buffer{}, Buffer(300000, 0xa5),
                          Buffer{0x00, 0x01, 0xff}};
  for (const Buffer& content : cases) {
    ASSERT_FALSE(WriteWholeFile(path, content)) << content.size();
    auto read = ReadWholeFile(path);
    ASSERT_TRUE(read.Ok()) << read.Err().Text();
    EXPECT_EQ(*read, content);
    EXPECT_EQ(ModeOf(path), 0600u);
  }
  // Only the target is left behind, no temporary files.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.Path())) ++entries;
  EXPECT_EQ(entries, 1u);

  EXPECT_FALSE(DeleteFile(path));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(DeleteFile(path).Failed());
  EXPECT_TRUE(ReadWholeFile(path).Failed());
}

TEST(WholeFile, ErrorsNameThePathAndTheCause) {
  TempDir tmp;
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {tmp.File("missing/bill.dat"), "No such file or directory"},
      {tmp.File("dir/"), "not a file path"},
  };
  for (const auto& c : cases) {
    Error err = WriteWholeFile(c.path, ToBuffer("x"));
    ASSERT_TRUE(err.Failed()) << c.path;
    EXPECT_NE(err.Text().find(c.want), std::string::npos) << err.Text();
  }
  auto read = ReadWholeFile(tmp.File("nothing"));
  ASSERT_TRUE(read.Failed());
  EXPECT_NE(read.Err().Text().find(tmp.File("nothing")), std::string::npos);
}

// A new file never replaces one that stands under its name.
TEST(NewFile, CreatesPrivatelyAndNeverReplaces) {
  TempDir tmp;
  const std::string path = tmp.File("copy.dat");
  const mode_t old_mask = ::umask(0);
  Error err = WriteNewFile(path, ToBuffer("first"));
  ::umask(old_mask);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ModeOf(path), 0600u);
  Error again = WriteNewFile(path, ToBuffer("second"));
  ASSERT_TRUE(again.Failed());
  EXPECT_NE(again.Text().find("File exists"), std::string::npos) << again.Text();
  EXPECT_EQ(*ReadWholeFile(path), ToBuffer("first"));
  EXPECT_TRUE(WriteNewFile(tmp.File("missing/copy.dat"), ToBuffer("x")).Failed());
}

TEST(MakeDirectories, CreatesMissingParentsPrivately) {
  TempDir tmp;
  const std::string deep = tmp.File("a/b/c");
  ASSERT_FALSE(MakeDirectories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(ModeOf(tmp.File("a")), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  EXPECT_FALSE(MakeDirectories(deep));         // exists already
  EXPECT_FALSE(MakeDirectories(deep + "/"));   // trailing slash

  ASSERT_FALSE(WriteWholeFile(tmp.File("plain"), ToBuffer("x")));
  EXPECT_TRUE(MakeDirectories(tmp.File("plain/sub")).Failed());
}

// Version v of the file: a header naming v, then bytes derived from v, with a
// length that varies, so that a mix of two versions or a cut is detectable.
Buffer VersionContent(uint64_t v) {
  std::mt19937_64 gen(v);
  const size_t length = 4096 + static_cast<size_t>(gen() % 60000);
  std::string header = "v" + std::to_string(v) + "\n";
  Buffer out(header.begin(), header.end());
  while (out.size() < length) out.push_back(static_cast<uint8_t>(gen()));
  return out;
}

bool IsCompleteVersion(const Buffer& content) {
  const auto nl = std::find(content.begin(), content.end(), '\n');
  if (content.empty() || content[0] != 'v' || nl == content.end()) return false;
  const std::string number(content.begin() + 1, nl);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  return content == VersionContent(std::stoull(number));
}

TEST(WholeFile, SurvivesAWriterKilledAtRandomMoments) {
  TempDir tmp;
  const std::string path = tmp.File("bill.dat");
  ASSERT_FALSE(WriteWholeFile(path, VersionContent(0)));
  std::mt19937 gen(20261231);
  std::uniform_int_distribution<int> pause_us(0, 4000);
  for (int round = 1; round <= 200; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (uint64_t i = 0;; ++i) {
        if (WriteWholeFile(path, VersionContent(static_cast<uint64_t>(round) * 1000000 + i))) {
          ::_exit(3);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(pause_us(gen)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own in round " << round;
    auto content = ReadWholeFile(path);
    ASSERT_TRUE(content.Ok()) << "round " << round << ": " << content.Err().Text();
    ASSERT_TRUE(IsCompleteVersion(*content)) << "round " << round << ": " << content->size();
  }
}

TEST(WholeFile, WriteIntoReadOnlyFolderFailsAndKeepsTheOldFile) {
  TempDir tmp;
  const std::string folder = tmp.File("ro");
  const std::string path = folder + "/bill.dat";
  ASSERT_FALSE(MakeDirectories(folder));
  ASSERT_FALSE(WriteWholeFile(path, ToBuffer("old version")));
  fs::permissions(tmp.Path(), fs::perms(0755));
  fs::permissions(folder, fs::perms(0555));

  auto [status, text] = AsNobody([&] {
    Error err = WriteWholeFile(path, ToBuffer("new version"));
    return std::pair{err.Failed() ? 0 : 1, err.Text()};
  });
  EXPECT_EQ(status, 0) << "the write into a read-only folder succeeded";
  EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;

  auto content = ReadWholeFile(path);
  ASSERT_TRUE(content.Ok());
  EXPECT_EQ(*content, ToBuffer("old version"));
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

// The rename has happened when only the folder's fsync step fails: the
// caller is told that the file holds the new bytes.
TEST(WholeFile, TellsWhetherTheFileWasReplaced) {
  TempDir tmp;
  fs::permissions(tmp.Path(), fs::perms(0755));
  const std::string folder = tmp.File("nosync");
  const std::string path = folder + "/bill.dat";
  ASSERT_FALSE(MakeDirectories(folder));
  ASSERT_FALSE(WriteWholeFile(path, ToBuffer("old version")));
  // Writable and searchable but not readable: the folder cannot be opened
  // for its fsync.
  if (::geteuid() == 0) {  // the child runs as nobody
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  fs::permissions(folder, fs::perms(0300));
  auto [status, text] = AsNobody([&] {
    bool replaced = false;
    Error err = WriteWholeFile(path, ToBuffer("new version"), &replaced);
    return std::pair{err.Failed() && replaced ? 0 : 1, err.Text()};
  });
  EXPECT_EQ(status, 0) << text;
  EXPECT_NE(text.find("open folder"), std::string::npos) << text;
  fs::permissions(folder, fs::perms(0700));
  auto content = ReadWholeFile(path);
  ASSERT_TRUE(content.Ok());
  EXPECT_EQ(*content, ToBuffer("new version"));

  // A failed rename leaves the old file and says so.
  const std::string taken = tmp.File("taken");
  ASSERT_FALSE(MakeDirectories(taken));
  bool replaced = true;
  EXPECT_TRUE(WriteWholeFile(taken, ToBuffer("x"), &replaced).Failed());
  EXPECT_FALSE(replaced);
  ASSERT_FALSE(WriteWholeFile(path, ToBuffer("third version"), &replaced));
  EXPECT_TRUE(replaced);
}

TEST(RestrictFolderToOwner, TakesGroupAndOtherBitsOffOnly) {
  TempDir tmp;
  struct Case {
    mode_t before, after;
  } cases[] = {{0777, 0700}, {0755, 0700}, {02770, 0700}, {0700, 0700}, {0500, 0500}, {0555, 0500}};
  for (const auto& c : cases) {
    const std::string folder = tmp.File("f" + std::to_string(c.before));
    ASSERT_FALSE(MakeDirectories(folder));
    ASSERT_EQ(::chmod(folder.c_str(), c.before), 0);
    EXPECT_FALSE(RestrictFolderToOwner(folder)) << std::oct << c.before;
    EXPECT_EQ(ModeOf(folder), c.after) << std::oct << c.before;
  }
  ASSERT_FALSE(WriteWholeFile(tmp.File("plain"), ToBuffer("x")));
  EXPECT_TRUE(RestrictFolderToOwner(tmp.File("plain")).Failed());
  EXPECT_TRUE(RestrictFolderToOwner(tmp.File("missing")).Failed());
}

}  // namespace
}  // namespace varkel::platform
