#pragma once
// The GUI font: a system font that can show Chinese text, chosen before the
// GUI application exists.

#include <string>
#include <vector>

#include "platform/gui/fonts.hpp"

namespace varkel::client {

// The first path, in the lister's order, that contains one of the known
// Chinese font file names; empty when none does.
std::string ChooseChineseFontFile(const std::vector<std::string>& font_files);

// Lists the system's fonts and, when one fits, names it in the GUI layer's
// font variable; else leaves the variable alone. Returns the chosen path.
std::string ChooseGuiFont(const platform::FontFileLister& lister = platform::ListSystemFontFiles);

}  // namespace varkel::client
