#include "platform/gui/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <set>

namespace varkel::platform {

Result<std::vector<std::string>> ListSystemFontFiles() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return Error("fontconfig: cannot load its configuration");
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  std::vector<std::string> files;
  if (fonts) {
    std::set<std::string> seen;
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch || !file) continue;
      std::string path(reinterpret_cast<const char*>(file));
      if (seen.insert(path).second) files.push_back(std::move(path));
    }
    FcFontSetDestroy(fonts);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  if (!fonts) return Error("fontconfig: cannot list fonts");
  return files;
}

}  // namespace varkel::platform
