#include "monitor/core/language.h"

#include <atomic>

namespace trv::monitor {
namespace {

// The locale id of the last ApplyLanguage. Atomic only so that a stray read
// from another thread is well defined; it has one writer, the UI thread.
std::atomic<int> gUiLanguage{kLanguageTable[0].localeId};

}  // namespace

void ApplyLanguage(int languageNumber) {
  // Numbers 0, 2, 3 and 4 take their rows; 1 and every other value set
  // English (1033), whose resources are the neutral English ones.
  gUiLanguage.store(kLanguageTable[LanguageRowFor(languageNumber)].localeId, std::memory_order_relaxed);
}

int CurrentUiLanguage() { return gUiLanguage.load(std::memory_order_relaxed); }

int CurrentLanguageRow() {
  const int locale = CurrentUiLanguage();
  for (const LanguageRow& row : kLanguageTable)
    if (row.localeId == locale) return row.number;
  return 1;  // a UI language without resources of its own finds the neutral English ones
}

}  // namespace trv::monitor
