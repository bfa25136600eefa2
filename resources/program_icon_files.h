// The program icon of a station program for the desktop: PNG files at the
// sizes of the hicolor icon theme and one SVG, all from the same drawing, so
// that every size is drawn rather than scaled from a bitmap.
//
//   <folder>/icons/<name>-<size>.png   size 16, 22, 24, 32, 48, 64, 128, 256 pixels
//   <folder>/icons/<name>.svg          the scalable icon
#pragma once

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgGenerator>

#include <array>

namespace trv::artwork {

inline constexpr std::array<int, 8> kThemeIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// paint(QPainter&) draws the icon on a square of designSize units, with
// antialiasing on. The icon as a transparent image of size x size pixels:
template <typename Paint>
QImage paintedIcon(int size, int designSize, Paint paint) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.scale(static_cast<double>(size) / designSize, static_cast<double>(size) / designSize);
  paint(p);
  p.end();
  return image;
}

// Every file of the list above. Returns false when one could not be written.
template <typename Paint>
bool writeProgramIcons(const QDir& folder, const QString& name, int designSize, Paint paint) {
  if (!folder.mkpath(QStringLiteral("icons"))) return false;
  const QDir icons(folder.filePath(QStringLiteral("icons")));
  bool ok = true;
  for (const int size : kThemeIconSizes) {
    const QImage image = paintedIcon(size, designSize, paint);
    ok &= image.save(icons.filePath(QStringLiteral("%1-%2.png").arg(name).arg(size)), "PNG");
  }
  QSvgGenerator svg;
  svg.setFileName(icons.filePath(name + QStringLiteral(".svg")));
  // 96 dots an inch: the width and height it states are designSize CSS pixels.
  svg.setResolution(96);
  svg.setSize(QSize(designSize, designSize));
  svg.setViewBox(QRect(0, 0, designSize, designSize));
  svg.setTitle(name);
  QPainter p;
  if (!p.begin(&svg)) return false;
  p.setRenderHint(QPainter::Antialiasing, true);
  paint(p);
  return p.end() && ok;
}

}  // namespace trv::artwork
