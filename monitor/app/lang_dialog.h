// CLangDialog: the language selection dialog (template 151, one copy for
// every language). It initialises itself on the first tick of its 50 ms
// timer; while the selection moves the UI language and the title follow it;
// OK keeps the highlighted language, Cancel (Esc, close box) restores the one
// the dialog opened with.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <cstdint>

#include "monitor/core/language_dialog_logic.h"

namespace trv::monitor {

class CLangDialog final : public QDialog {
 public:
  // `languageNumber` is the application's; the colours are "FormColor"'s
  // "BackGraund" and "StaticText" (COLORREF).
  CLangDialog(int& languageNumber, std::uint32_t background, std::uint32_t text, QWidget* parent = nullptr);

  void accept() override;
  void reject() override;

  // For the tests.
  bool initialised() const { return firstTickDone_; }
  QComboBox& languageList() { return *list_; }
  QString labelText() const { return label_->text(); }
  void tickForTest() { onTimer(); }

 private:
  void onTimer();
  void retitle();
  void finish();

  LanguageDialogLogic logic_;
  QTimer timer_;
  QComboBox* list_ = nullptr;
  QLabel* label_ = nullptr;
  bool firstTickDone_ = false;
};

}  // namespace trv::monitor
