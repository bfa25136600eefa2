// Control 1000: shows the bitmap of the current intensity class. It changes
// only when the window asks (RedrawIntensityIcon); its paint copies the
// bitmap it holds and nothing else, and is opaque so that it never makes the
// window behind it repaint.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <array>

namespace trv::monitor {

class IntensityIconView final : public QWidget {
 public:
  explicit IntensityIconView(QWidget* parent);

  // Loads the twenty bitmaps 130..149. A bitmap that is missing or cannot be
  // read is replaced by a plain white square with the class in black, so
  // the window never shows a hole.
  void loadBitmaps();
  // Shows bitmap `resourceId` (130..149) and repaints the control.
  void showBitmap(int resourceId);
  int shownBitmap() const { return shown_; }
  int redrawCount() const { return redraws_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::array<QPixmap, 20> bitmaps_;
  int shown_ = 0;
  int redraws_ = 0;
};

}  // namespace trv::monitor
