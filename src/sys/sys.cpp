/*
 * Resolves paths against the program's own directory by plain text work, without looking at links
 * on the disk.
 */
#include "sys/sys.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/files/files.hpp"

namespace varkel::sys {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The bound includes the end itself, so "a/" yields a last empty part, which is dropped.
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      // A real name is taken back: "/a/../b" gives "/b". With nothing to take back, "/../a" gives
      // "/a" but "../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  if (parts.empty()) return rooted ? std::string("/") : std::string(".");
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out.push_back('/');
    out.append(part.data(), part.size());
  }
  return out;
}

std::string AbsDir(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  Result<std::string> dir = platform::ProgramDirectory();
  if (dir.Failed()) {
    // Without its own directory the program cannot find its bill files.
    std::printf("%s\n", dir.Err().Text().c_str());
    // _Exit need not flush stdio buffers, so the message could be lost without this.
    std::fflush(stdout);
    std::_Exit(1);
  }
  std::string joined = *dir;
  joined += '/';
  joined += path;
  return CleanPath(joined);
}

}  // namespace varkel::sys
