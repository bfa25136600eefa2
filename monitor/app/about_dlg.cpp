#include "monitor/app/about_dlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "monitor/app/qt_text.h"
#include "monitor/core/intensity_icon.h"
#include "monitor/core/string_table.h"

namespace trv::monitor {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(qtText(LoadResourceString(kIdsAboutTitle)));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* icon = new QLabel(this);
  icon->setPixmap(QIcon(QString::fromLatin1(kProgramIconPath)).pixmap(32, 32));
  auto* lines = new QVBoxLayout;
  lines->addWidget(new QLabel(qtText(kAboutVersionLine), this));
  lines->addWidget(new QLabel(qtText(kAboutSecondLine), this));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addLayout(lines, 1);
  row->addWidget(ok, 0, Qt::AlignTop);
  setLayout(row);
}

}  // namespace trv::monitor
