// Resource layer, part 2 of 3: a resource that exists in the five resource
// languages. Further localised resources (the context menu 150, the texts of
// the settings dialog 152) are declared in their own files as
//
//   inline constexpr Localized<MenuTexts> kMenu150{jpn, eng, cht, chs, kor};
//   ... kMenu150.current() ...
//
// with the five copies in language-table order (jpn, eng, cht, chs, kor).
// current() follows the UI language at the moment of the call (language.h).
#pragma once

#include <array>

#include "monitor/core/language.h"

namespace trv::monitor {

template <class T>
struct Localized {
  std::array<T, kLanguageCount> byRow;  // indexed by language-table row

  constexpr const T& inRow(int row) const { return byRow[static_cast<std::size_t>(LanguageRowFor(row))]; }
  // The copy of a resource language (9, 18, 1028, 1041, 2052); the English
  // one for any other value.
  constexpr const T& inResourceLanguage(int resourceLanguage) const {
    for (const LanguageRow& r : kLanguageTable)
      if (r.resourceLanguage == resourceLanguage) return inRow(r.number);
    return inRow(1);
  }
  const T& current() const { return inRow(CurrentLanguageRow()); }
};

}  // namespace trv::monitor
