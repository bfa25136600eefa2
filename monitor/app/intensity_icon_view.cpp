#include "monitor/app/intensity_icon_view.h"

#include <QPainter>

#include <string>

#include "monitor/core/intensity_icon.h"

namespace trv::monitor {
namespace {

constexpr const char* kClassLabels[20] = {"0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7",
                                          "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X+"};

QPixmap plainBitmap(int index) {
  QPixmap p(kIconWidth, kIconHeight);
  p.fill(Qt::white);
  QPainter painter(&p);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, kIconWidth - 1, kIconHeight - 1);
  QFont font = painter.font();
  font.setPixelSize(32);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(p.rect(), Qt::AlignCenter, QString::fromLatin1(kClassLabels[index]));
  return p;
}

}  // namespace

IntensityIconView::IntensityIconView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void IntensityIconView::loadBitmaps() {
  for (int i = 0; i < 20; ++i) {
    QPixmap p(QString::fromStdString(IconResourcePath(kIconJmaFirst + i)));
    bitmaps_[static_cast<std::size_t>(i)] = p.isNull() ? plainBitmap(i) : p;
  }
}

void IntensityIconView::showBitmap(int resourceId) {
  shown_ = resourceId;
  ++redraws_;
  update();
}

void IntensityIconView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);  // the black frame of the static control
  const int index = shown_ - kIconJmaFirst;
  if (index >= 0 && index < 20) painter.drawPixmap(0, 0, bitmaps_[static_cast<std::size_t>(index)]);
}

}  // namespace trv::monitor
