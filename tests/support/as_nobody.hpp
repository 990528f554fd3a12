#pragma once
// Runs a piece of a test in a child process without root, for the cases
// that need folder permissions to count (root ignores them).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

namespace varkel::testsupport {

// Runs `body` in a forked child as user and group 65534 (when started as
// root) and hands back its exit status and text; status 2 means the child
// could not be run or could not drop root. `body` must not use gtest's
// assertions: it reports through its status and text only.
inline std::pair<int, std::string> AsNobody(const std::function<std::pair<int, std::string>()>& body) {
  int report[2];
  if (::pipe(report) != 0) return {2, "pipe"};
  const pid_t child = ::fork();
  if (child < 0) return {2, "fork"};
  if (child == 0) {
    ::close(report[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    auto [status, text] = body();
    if (::write(report[1], text.data(), text.size()) < 0) ::_exit(2);
    ::_exit(status);
  }
  ::close(report[1]);
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
  ::close(report[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return {2, "child did not exit"};
  return {WEXITSTATUS(status), text};
}

}  // namespace varkel::testsupport
