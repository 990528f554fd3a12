#pragma once
// The system-font lister.

#include <functional>
#include <string>
#include <vector>

#include "platform/core/error.hpp"

namespace varkel::platform {

// The font files that fontconfig knows, in fontconfig's order, each once.
Result<std::vector<std::string>> ListSystemFontFiles();

// What a font choice calls to list fonts; tests put their own list in.
using FontFileLister = std::function<Result<std::vector<std::string>>()>;

}  // namespace varkel::platform
