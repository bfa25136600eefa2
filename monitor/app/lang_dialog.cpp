#include "monitor/app/lang_dialog.h"

#include <QFrame>
#include <QPushButton>

#include "monitor/app/dialog_colors.h"
#include "monitor/app/dialog_units.h"
#include "monitor/app/qt_text.h"
#include "monitor/core/dialog_resources.h"
#include "monitor/core/language.h"
#include "monitor/core/string_table.h"

namespace trv::monitor {

CLangDialog::CLangDialog(int& languageNumber, std::uint32_t background, std::uint32_t text, QWidget* parent)
    : QDialog(parent), logic_(languageNumber, [](int n) { ApplyLanguage(n); }) {
  const DialogTemplate& t = languageDialogTemplate();
  const QFont font = templateFont(t.font, 0);
  setFont(font);
  const DialogUnits units(font, t);
  setWindowTitle(qtText(t.title));
  setFixedSize(units.clientSize(t));
  applyDialogColors(*this, background, text);
  for (const DialogControl& c : t.controls) {
    switch (c.kind) {
      case ControlKind::DefPushButton:
      case ControlKind::PushButton: {
        auto* b = new QPushButton(qtText(c.text), this);
        b->setGeometry(units.toPixels(c));
        b->setDefault(c.kind == ControlKind::DefPushButton);
        b->setAutoDefault(c.kind == ControlKind::DefPushButton);
        connect(b, &QPushButton::clicked, this, c.id == 1 ? &QDialog::accept : &QDialog::reject);
        break;
      }
      case ControlKind::DropDownList:
        list_ = new LanguageList([this] { follow(list_->currentIndex()); }, this);
        list_->setGeometry(units.toPixels(c.x, c.y, c.width, 12));  // the closed list is one line high
        break;
      case ControlKind::Static:
        label_ = new QLabel(qtText(c.text), this);
        label_->setGeometry(units.toPixels(c));
        break;
      default: {
        auto* group = new QFrame(this);
        group->setFrameShape(QFrame::Box);
        group->setFrameShadow(QFrame::Sunken);
        group->setGeometry(units.toPixels(c));
        group->lower();
        break;
      }
    }
  }
  connect(list_, &QComboBox::currentIndexChanged, this, [this](int position) { follow(position); });
  // While the list is open, the highlight leads; closed without a choice
  // (Esc, a click outside), the selected entry takes over again (the list
  // says so from hidePopup).
  connect(list_, &QComboBox::highlighted, this, [this](int position) { follow(position); });
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] { onTimer(); });
  timer_.start();
}

void CLangDialog::onTimer() {
  if (firstTickDone_) return;
  for (const LanguageRow& row : kLanguageTable) list_->addItem(qtText(row.listName));
  list_->setCurrentIndex(logic_.initialSelection());
  retitle();
  firstTickDone_ = true;
}

void CLangDialog::follow(int position) {
  if (!firstTickDone_) return;  // the first tick's own selection is no change
  logic_.selectionChanged(position);
  retitle();
}

void CLangDialog::retitle() {
  const QString title = qtText(LoadResourceString(kIdsLanguageTitle));
  label_->setText(title);
  setWindowTitle(title);
}

void CLangDialog::finish() {
  timer_.stop();
  firstTickDone_ = false;
}

void CLangDialog::accept() {
  // With no selection (nothing filled yet, or a negative stored number) the
  // number becomes -1, which runs in English.
  logic_.accept(list_->currentIndex());
  finish();
  QDialog::accept();
}

void CLangDialog::reject() {
  logic_.reject();
  finish();
  QDialog::reject();
}

}  // namespace trv::monitor
