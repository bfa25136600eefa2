#include "monitor/app/dialog_units.h"

#include <QFontInfo>
#include <QFontMetrics>

#include "monitor/core/language.h"

namespace trv::monitor {
namespace {

int mulDiv(int value, int numerator, int denominator) {
  // Rounded to the nearest, halves away from zero, as the dialog manager does.
  const long long p = static_cast<long long>(value) * numerator;
  return static_cast<int>(p >= 0 ? (p + denominator / 2) / denominator : -((-p + denominator / 2) / denominator));
}

}  // namespace

QFont templateFont(const DialogFont& font, int languageRow) {
  static constexpr const char* kFaces[] = {"Noto Sans CJK JP", "Noto Sans CJK JP", "Noto Sans CJK TC",
                                           "Noto Sans CJK SC", "Noto Sans CJK KR"};
  const char* face = font.face == "MS UI Gothic" ? kFaces[0] : kFaces[LanguageRowFor(languageRow)];
  QFont f(QString::fromLatin1(face));
  f.setPointSize(font.points);
  return f;
}

QFont colorFieldFont(int languageNumber) {
  QFont f(QString::fromLatin1(languageNumber == 0 ? "Noto Sans Mono CJK JP" : "DejaVu Sans Mono"));
  f.setStyleHint(QFont::Monospace);
  f.setPointSize(9);
  return f;
}

DialogUnits::DialogUnits(const QFont& font, const DialogTemplate& t) {
  const QFontMetrics m(font);
  const int width = m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  base_.x = (width / 26 + 1) / 2;
  // The em in pixels of the template's point size at 96 dpi (9 pt: 12,
  // 8 pt: 11), against the em this font really has.
  const int nominalEm = mulDiv(t.font.points, 96, 72);
  const int em = QFontInfo(font).pixelSize();
  base_.y = mulDiv(em > 0 ? em : nominalEm, static_cast<int>(nominalBaseUnits(t).y), nominalEm);
}

QRect DialogUnits::toPixels(int x, int y, int width, int height) const {
  const int bx = static_cast<int>(base_.x), by = static_cast<int>(base_.y);
  const int left = mulDiv(x, bx, 4), top = mulDiv(y, by, 8);
  return QRect(QPoint(left, top), QPoint(mulDiv(x + width, bx, 4) - 1, mulDiv(y + height, by, 8) - 1));
}

ZoneScale DialogUnits::zoneScale(const DialogTemplate& t) const {
  const BaseUnits nominal = nominalBaseUnits(t);
  return {base_.x / nominal.x, base_.y / nominal.y};
}

}  // namespace trv::monitor
