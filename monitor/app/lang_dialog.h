// CLangDialog: the language selection dialog (template 151, one copy for
// every language). It initialises itself on the first tick of its 50 ms
// timer; while the highlight of the open list or the selection moves, the UI
// language and the title follow it;
// OK keeps the highlighted language, Cancel (Esc, close box) restores the one
// the dialog opened with.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <utility>

#include "monitor/core/language_dialog_logic.h"

namespace trv::monitor {

// The drop-down list, which says when its open list closes (QComboBox
// itself has no signal for it).
class LanguageList final : public QComboBox {
 public:
  explicit LanguageList(std::function<void()> popupHidden, QWidget* parent)
      : QComboBox(parent), popupHidden_(std::move(popupHidden)) {}
  void hidePopup() override {
    QComboBox::hidePopup();
    popupHidden_();
  }

 private:
  std::function<void()> popupHidden_;
};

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
  // The highlighted or selected entry becomes the UI language, and the
  // title and the label say it.
  void follow(int position);
  void retitle();
  void finish();

  LanguageDialogLogic logic_;
  QTimer timer_;
  LanguageList* list_ = nullptr;
  QLabel* label_ = nullptr;
  bool firstTickDone_ = false;
};

}  // namespace trv::monitor
