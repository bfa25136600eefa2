// BackgroundSheet: the face and sprite picture (406 x 534) that paint copies
// from. The file Images/Language/jpn/mrs_bg.bmp under the working directory
// replaces the built-in bitmap (resource ":/res/129.bmp") when it is present
// and readable.
#pragma once

#include <QImage>
#include <QString>

#include "viewer/core/viewer_core.h"

namespace trv::viewer {

inline constexpr const char* kSheetFile = "Images/Language/jpn/mrs_bg.bmp";
inline constexpr const char* kBuiltInSheet = ":/res/129.bmp";
inline constexpr const char* kBuiltInIcon = ":/res/128.png";

// A picture of any size laid into a 406 x 534 buffer from its top-left
// corner: a larger one is cut, a smaller one leaves black where it ends, so
// nothing is ever read outside the picture. Like the original, no size check:
// a wrong-sized picture is used as it is.
PixelBuffer sheetFromImage(const QImage& image);

// The sheet file when it loads, else the built-in bitmap (no message).
PixelBuffer loadBackgroundSheet(const QString& file = QString::fromLatin1(kSheetFile));

}  // namespace trv::viewer
