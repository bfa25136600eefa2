// The language dialog without widgets: which entry the first tick selects,
// and what a selection change, OK and Cancel do to the interface language.
#pragma once

#include <functional>

namespace trv::monitor {

class LanguageDialogLogic {
 public:
  // `languageNumber` is the application's (saved at exit); `apply` sets the
  // current UI language for a number (every number outside 0..4: English).
  LanguageDialogLogic(int& languageNumber, std::function<void(int)> apply)
      : languageNumber_(languageNumber), apply_(std::move(apply)) {}

  // The entry the first tick selects: the language number, or -1 (nothing
  // selected) when it names no entry of the five.
  int initialSelection() const { return languageNumber_ >= 0 && languageNumber_ < 5 ? languageNumber_ : -1; }
  // The highlighted entry becomes the UI language; the number stays.
  void selectionChanged(int position) { apply_(position); }
  // OK: the selected position (-1 with no selection) becomes the number.
  void accept(int position) {
    languageNumber_ = position;
    apply_(position);
  }
  // Cancel: back to the number as it was, undoing every selection change.
  void reject() { apply_(languageNumber_); }

 private:
  int& languageNumber_;
  std::function<void(int)> apply_;
};

}  // namespace trv::monitor
