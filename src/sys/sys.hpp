#pragma once
// Paths relative to the program's own directory.

#include <string>
#include <string_view>

namespace varkel::sys {

// A path that begins with "/" comes back unchanged; any other is joined to
// the directory that holds the program's file and cleaned ("." and repeated
// separators dropped, ".." resolved). When the program's directory cannot
// be found the error goes to standard output and the process ends with a
// failure status.
std::string AbsDir(std::string_view path);

// The lexical clean-up AbsDir applies, for an absolute path.
std::string CleanPath(std::string_view path);

}  // namespace varkel::sys
