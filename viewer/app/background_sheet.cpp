#include "viewer/app/background_sheet.h"

#include <algorithm>
#include <cstring>

namespace trv::viewer {

PixelBuffer sheetFromImage(const QImage& image) {
  PixelBuffer sheet(kSheetWidth, kSheetHeight, rgb(0, 0, 0));
  if (image.isNull()) return sheet;
  // Format_RGB32 pixels are 0xFFRRGGBB, the buffer's own format.
  const QImage rgb32 = image.convertToFormat(QImage::Format_RGB32);
  const int width = std::min(rgb32.width(), kSheetWidth);
  const int height = std::min(rgb32.height(), kSheetHeight);
  for (int y = 0; y < height; ++y) {
    std::memcpy(sheet.data() + static_cast<std::size_t>(y) * kSheetWidth, rgb32.constScanLine(y),
                static_cast<std::size_t>(width) * sizeof(std::uint32_t));
  }
  return sheet;
}

PixelBuffer loadBackgroundSheet(const QString& file) {
  QImage image;
  if (!file.isEmpty()) image.load(file);
  if (image.isNull()) image.load(QString::fromLatin1(kBuiltInSheet));
  return sheetFromImage(image);
}

}  // namespace trv::viewer
