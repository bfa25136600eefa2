// Laying out a dialog template (dialog_resources.h) with Qt widgets: the
// template's font as an installed font, its base units, and dialog units
// turned into client pixels.
//
// Base units: x as the dialog manager computes it, half of one more than
// the width of "A".."Z""a".."z" divided by 26 (integer arithmetic). y is the
// character height the template was drawn for, scaled by the font's em:
// the template's own face has a line of 12 pixels at 9 points ("MS UI
// Gothic", em 12) or 13 at 8 points ("MS Shell Dlg", em 11), while the Noto
// CJK faces here have lines of 1.45 em (17 pixels at 9 points), which would
// make the settings dialog 693 pixels tall instead of about 490. With y from
// the em the dialogs keep their nominal size at 96 dpi and grow with the
// font elsewhere; a label of 14 pixels still holds the ink of a 12-pixel em.
// One dialog unit is x/4 by y/8 pixels.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

#include "monitor/core/dialog_resources.h"
#include "monitor/core/settings_dialog_logic.h"

namespace trv::monitor {

// "MS UI Gothic" -> Noto Sans CJK JP; "MS Shell Dlg" -> the Noto Sans CJK
// face of the language row (JP for Japanese and English, KR, TC, SC), at
// the template's point size.
QFont templateFont(const DialogFont& font, int languageRow);
// "ＭＳ ゴシック" (Japanese) and "Courier New" (every other language),
// 9 points: the font of the settings dialog's colour fields.
QFont colorFieldFont(int languageNumber);

class DialogUnits {
 public:
  // `font` is the template's font as templateFont gives it.
  DialogUnits(const QFont& font, const DialogTemplate& t);

  BaseUnits base() const { return base_; }
  QRect toPixels(int x, int y, int width, int height) const;
  QRect toPixels(const DialogControl& c) const { return toPixels(c.x, c.y, c.width, c.height); }
  QSize clientSize(const DialogTemplate& t) const { return toPixels(0, 0, t.width, t.height).size(); }
  // The label zones' pixel scale against the template's nominal base units.
  ZoneScale zoneScale(const DialogTemplate& t) const;

 private:
  BaseUnits base_;
};

}  // namespace trv::monitor
