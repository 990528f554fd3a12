/*
 * Picks a font file by name and passes it on through an environment variable, which must be set
 * before the GUI application starts.
 */
#include "client/font_choice.hpp"

#include <cstdlib>

#include "platform/gui/gui.hpp"

namespace varkel::client {

namespace {
constexpr const char* kChineseFontNames[] = {"uming.ttc",  "ukai.ttc",  "simkai.ttf",
                                             "simhei.ttf", "simsun.ttf", "STHeiti"};
}  // namespace

std::string ChooseChineseFontFile(const std::vector<std::string>& font_files) {
  // File order outranks name order: with simsun.ttf listed before uming.ttc, simsun.ttf is
  // returned.
  for (const auto& path : font_files) {
    for (const char* name : kChineseFontNames) {
      if (path.find(name) != std::string::npos) return path;
    }
  }
  return {};
}

std::string ChooseGuiFont(const platform::FontFileLister& lister) {
  if (!lister) return {};
  auto files = lister();
  if (!files.Ok()) return {};
  std::string chosen = ChooseChineseFontFile(*files);
  // The final 1 overwrites a value already set.
  if (!chosen.empty()) setenv(platform::kGuiFontFileVariable, chosen.c_str(), 1);
  return chosen;
}

}  // namespace varkel::client
