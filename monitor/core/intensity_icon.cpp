/*
 * Builds the Qt resource path of the per-language background bitmap from the language table's
 * folder.
 */
#include "monitor/core/intensity_icon.h"

#include "monitor/core/language.h"

namespace trv::monitor {

std::string BuiltInBackgroundPath(int languageRow) {
  return ":/trevalo/129/" + std::string(kLanguageTable[LanguageRowFor(languageRow)].folder) + ".bmp";
}

}  // namespace trv::monitor
