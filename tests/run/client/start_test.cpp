// The program started without a display: one line that says so and a
// failure status, not Qt's abort.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Outcome {
  // The raw status from waitpid. It stays -1 when the program could not be started, and on Linux
  // WIFEXITED is false for -1, so such a run fails the test's first check.
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Starts the program with exactly the environment given and reads what it
// writes until it ends.
Outcome RunProgram(const std::vector<std::string>& env) {
  Outcome run;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the program. The copies that dup2 makes on 1 and 2
  // do not carry the flag and stay open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::string program = VARKEL_CLIENT_PROGRAM;
  std::vector<char*> argv = {program.data(), nullptr};
  // The spawn call wants pointers to writable characters. The copy is complete before the first
  // pointer is taken, and it lives until the call has returned.
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // Reports failure through its return value, not through errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return run;
  }
  char chunk[4096];
  // The read gives 0 once nobody holds the write end, which is why the parent closed its own copy
  // above. All output is read before waitpid: a program that filled the pipe would otherwise block
  // while the parent waited for it to end.
  for (;;) {
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n > 0) {
      run.output.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  ::waitpid(pid, &run.status, 0);
  return run;
}

class ProgramStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char pattern[] = "/tmp/varkel-start-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Set after success alone, so TearDown has nothing to remove when no directory was made.
    home_ = pattern;
  }
  void TearDown() override {
    if (!home_.empty()) (void)std::system(("rm -rf '" + home_ + "'").c_str());
  }
  // A bare environment: no display of the test's own, a home of its own.
  std::vector<std::string> Env(std::vector<std::string> extra) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home_, "XDG_RUNTIME_DIR=" + home_};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  std::string home_;
};

TEST_F(ProgramStart, WithoutADisplayTheProgramSaysSoInOneLineAndFails) {
  // A display number no server here uses.
  const std::string unused = ":4242";
  // Display :4242 would be served through this socket and marked by this lock file. If either
  // exists, the case of an unserved display would prove nothing.
  struct stat st;
  ASSERT_NE(::stat("/tmp/.X11-unix/X4242", &st), 0);
  ASSERT_NE(::stat("/tmp/.X4242-lock", &st), 0);
  // An empty `line` marks the case whose text is checked in parts, since its middle comes from the
  // window system's own error.
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string line;
  } cases[] = {
      {"no DISPLAY", {},
       "No display: the program shows its windows on a desktop session, and DISPLAY is not set.\n"},
      {"a display nobody serves", {"DISPLAY=" + unused},
       "No display: cannot connect to the display \":4242\" to show the program's windows.\n"},
      {"a window system that does not exist", {"QT_QPA_PLATFORM=nosuchsystem"}, ""},
  };
  for (const auto& c : cases) {
    Outcome run = RunProgram(Env(c.env));
    ASSERT_TRUE(WIFEXITED(run.status)) << c.what << ": ended by a signal, output:\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 2) << c.what;
    if (!c.line.empty()) {
      EXPECT_EQ(run.output, c.line) << c.what;
    } else {
      // Searching backwards from position 0 can match at the very start alone, so this is a prefix
      // test.
      EXPECT_EQ(run.output.rfind("No display: the window system could not be started (", 0), 0u) << run.output;
      EXPECT_NE(run.output.find("nosuchsystem"), std::string::npos) << run.output;
      // The first newline is also the last character, so the output is exactly one line.
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << c.what << ": more than one line:\n" << run.output;
    }
  }
}

}  // namespace
