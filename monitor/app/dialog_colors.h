// The colours of the monitor's dialogs: background "FormColor"/"BackGraund"
// behind the dialog and its texts, text colour "StaticText" for the texts.
#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>

#include "monitor/core/colors.h"

namespace trv::monitor {

inline QColor qColorOf(std::uint32_t colorref) {
  const Rgb rgb = RgbFromColorref(colorref);
  return {rgb.red, rgb.green, rgb.blue};
}

inline void applyDialogColors(QWidget& dialog, std::uint32_t background, std::uint32_t text) {
  QPalette p = dialog.palette();
  p.setColor(QPalette::Window, qColorOf(background));
  p.setColor(QPalette::WindowText, qColorOf(text));
  dialog.setPalette(p);
  dialog.setAutoFillBackground(true);
}

}  // namespace trv::monitor
