// Draws the viewer's artwork at build time: the face and sprite sheet
// (bitmap 129, 406 x 534, 24-bit BMP) and the program icon (128, PNG).
//
//   merisca_artwork <output folder>   writes <folder>/129.bmp and <folder>/128.png
//                                     (64 x 64), and the icon for the desktop's
//                                     icon theme as icons/merisca-<size>.png and
//                                     icons/merisca.svg
//
// Run with QT_QPA_PLATFORM=offscreen; the texts use Noto Sans CJK JP.
//
// Sheet layout (columns, rows; inclusive):
//   0..405,   0..261  the window face: two panel frames, the intensity class
//                     bands 11..33 x 11..100, the graph boxes, captions
//   5..400, 262..392  third panel: 24 label cells of 28 x 34 at rows 268 and
//                     302, columns 6 + 28k
//   5..400, 398..528  fourth panel: five 246 x 15 caption sprites at column 150,
//                     rows 436 (blank), 466, 481 (note dim, bright),
//                     496, 511 (legend dim, bright)
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <array>
#include <cstdio>

#include "resources/program_icon_files.h"

namespace {

constexpr int kSheetWidth = 406;
constexpr int kSheetHeight = 534;

const QColor kPanelBackground(43, 43, 43);
const QColor kFrameGrey(127, 127, 127);
const QColor kGraphBox(43, 43, 60);
const QColor kGraphBorder(73, 73, 73);
const QColor kSeparator(49, 49, 49);
const QColor kCaptionGrey(200, 200, 200);
const QColor kDimGrey(86, 86, 86);
const QColor kWhite(255, 255, 255);

const QString kFontFamily = QStringLiteral("Noto Sans CJK JP");
const QString kIntensityCaption = QStringLiteral("震度グラフ (45秒)");
const QString kIntensityNote = QStringLiteral("※表示上の震度は、設置環境における参考値です");
const QString kAccelCaption = QStringLiteral("加速度グラフ (8秒)");
const QString kAccelNote = QStringLiteral("※グラフは目安で実際の波形とは異なります");

QFont sheetFont(int pixelSize, int stretch = QFont::Unstretched) {
  QFont f(kFontFamily);
  f.setPixelSize(pixelSize);
  f.setStretch(stretch);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// Inclusive pixel rectangles, as the layout gives them.
QRect span(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

void hline(QPainter& p, int left, int right, int row, const QColor& c) {
  p.fillRect(span(left, row, right, row), c);
}
void vline(QPainter& p, int column, int top, int bottom, const QColor& c) {
  p.fillRect(span(column, top, column, bottom), c);
}
void frame(QPainter& p, int left, int top, int right, int bottom, const QColor& c) {
  hline(p, left, right, top, c);
  hline(p, left, right, bottom, c);
  vline(p, left, top, bottom, c);
  vline(p, right, top, bottom, c);
}

void text(QPainter& p, const QRect& box, int flags, const QString& s, const QColor& c,
          const QFont& font) {
  p.save();
  p.setClipRect(box);
  p.setFont(font);
  p.setPen(c);
  p.drawText(box, flags | Qt::AlignVCenter | Qt::TextSingleLine, s);
  p.restore();
}

// The class scale beside the intensity graph: window rows, colour, digit.
struct ClassBand {
  int top, bottom;
  QColor colour;
  const char* digit;  // nullptr: the digit is drawn across this band and the next
};

void drawClassBands(QPainter& p) {
  const std::array<ClassBand, 10> bands{{
      {11, 20, QColor(114, 0, 174), "7"},
      {21, 25, QColor(181, 0, 10), nullptr},
      {26, 30, QColor(233, 0, 9), "6"},
      {31, 35, QColor(244, 109, 25), nullptr},
      {36, 40, QColor(250, 156, 1), "5"},
      {41, 50, QColor(230, 180, 6), "4"},
      {51, 60, QColor(50, 177, 98), "3"},
      {61, 70, QColor(30, 109, 233), "2"},
      {71, 80, QColor(112, 119, 121), "1"},
      {81, 100, QColor(255, 255, 255), "0"},
  }};
  for (const ClassBand& b : bands) p.fillRect(span(11, b.top, 33, b.bottom), b.colour);
  const QFont digitFont = sheetFont(10);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (!bands[i].digit) continue;
    // 6 and 5 sit across their two bands (6+ and 6-, 5+ and 5-).
    const int top = (i == 2 || i == 4) ? bands[i - 1].top : bands[i].top;
    const QColor ink = bands[i].colour.lightness() > 150 ? QColor(0, 0, 0) : kWhite;
    text(p, span(11, top, 33, bands[i].bottom), Qt::AlignHCenter, QString::fromLatin1(bands[i].digit),
         ink, digitFont);
  }
}

void drawIntensityPanel(QPainter& p) {
  frame(p, 5, 5, 400, 120, kFrameGrey);
  drawClassBands(p);
  p.fillRect(span(34, 12, 393, 99), kGraphBox);
  hline(p, 34, 394, 11, kGraphBorder);
  hline(p, 34, 394, 100, kGraphBorder);
  vline(p, 394, 11, 100, kGraphBorder);
  const QFont f = sheetFont(11);
  text(p, span(10, 103, 395, 117), Qt::AlignLeft, kIntensityCaption, kCaptionGrey, f);
  text(p, span(10, 103, 395, 117), Qt::AlignRight, kIntensityNote, kCaptionGrey, f);
}

// A range label cell of 28 x `height`: +value at its top right, -value at its
// bottom right, a white axis line along its right edge.
void drawLabelCell(QPainter& p, int x, int y, int height, const QString& value) {
  const QFont f = sheetFont(10, 82);
  text(p, span(x, y, x + 25, y + 12), Qt::AlignRight, value, kCaptionGrey, f);
  text(p, span(x, y + height - 13, x + 25, y + height - 1), Qt::AlignRight, QLatin1Char('-') + value,
       kCaptionGrey, f);
  vline(p, x + 27, y, y + height - 1, kWhite);
}

void drawAccelPanel(QPainter& p) {
  frame(p, 5, 126, 400, 256, kFrameGrey);
  // Three strips of 33 rows, separators above, between and below them.
  for (int top : {133, 167, 201}) {
    p.fillRect(span(34, top, 393, top + 32), kGraphBox);
    hline(p, 34, 393, top + 16, kFrameGrey);  // centre line: rows 149, 183, 217
  }
  for (int row : {132, 166, 200, 234}) hline(p, 34, 393, row, kSeparator);
  vline(p, 394, 132, 234, kGraphBorder);
  // Default label column: the smallest range, until the window lays its own cells over it.
  drawLabelCell(p, 6, 132, 34, QStringLiteral("3"));
  drawLabelCell(p, 6, 166, 34, QStringLiteral("3"));
  drawLabelCell(p, 6, 200, 35, QStringLiteral("3"));
  const QFont f = sheetFont(11);
  text(p, span(10, 238, 395, 252), Qt::AlignLeft, kAccelCaption, kCaptionGrey, f);
  text(p, span(10, 238, 395, 252), Qt::AlignRight, kAccelNote, kCaptionGrey, f);
}

void drawLabelCells(QPainter& p) {
  frame(p, 5, 262, 400, 392, kFrameGrey);
  const std::array<const char*, 24> values{"1",   "1.5", "2",   "3",    "5",    "8",
                                           "10",  "15",  "20",  "30",   "50",   "80",
                                           "100", "150", "200", "300",  "500",  "800",
                                           "1000", "1500", "2000", "3000", "5000", "8000"};
  for (int i = 0; i < 24; ++i)
    drawLabelCell(p, 6 + 28 * (i % 12), i < 12 ? 268 : 302, 34, QString::fromLatin1(values[i]));
}

// The caption sprites: 246 x 15 at column 150.
void drawCaptionSprites(QPainter& p) {
  frame(p, 5, 398, 400, 528, kFrameGrey);
  const QFont f = sheetFont(11);
  const QRect noteDim = span(150, 466, 395, 480);
  const QRect noteBright = span(150, 481, 395, 495);
  text(p, noteDim, Qt::AlignRight, kAccelNote, kDimGrey, f);
  text(p, noteBright, Qt::AlignRight, kAccelNote, kWhite, f);

  struct Legend {
    int barLeft;
    QColor dim, bright;
    const char* axis;
  };
  const std::array<Legend, 3> legend{{
      {161, QColor(116, 16, 16), QColor(230, 70, 70), "X 軸 (E-W)"},
      {244, QColor(32, 91, 32), QColor(100, 200, 100), "Y 軸 (N-S)"},
      {323, QColor(0, 0, 174), QColor(150, 150, 255), "Z 軸 (U-D)"},
  }};
  const QFont legendFont = sheetFont(10, 90);
  for (int row : {496, 511}) {
    const bool bright = row == 511;
    for (const Legend& l : legend) {
      p.fillRect(span(l.barLeft, row + 5, l.barLeft + 11, row + 9), bright ? l.bright : l.dim);
      const int right = l.barLeft == 323 ? 395 : l.barLeft + 79;
      text(p, span(l.barLeft + 15, row, right, row + 14), Qt::AlignLeft, QString::fromUtf8(l.axis),
           bright ? kWhite : kDimGrey, legendFont);
    }
  }
  // Sprite 0 (rows 436..450) stays plain panel background.
}

QImage drawSheet() {
  QImage sheet(kSheetWidth, kSheetHeight, QImage::Format_RGB32);
  sheet.fill(kPanelBackground);
  QPainter p(&sheet);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  drawIntensityPanel(p);
  drawAccelPanel(p);
  drawLabelCells(p);
  drawCaptionSprites(p);
  p.end();
  return sheet;
}

// A small seismograph: a drum with a pen tracing a burst of waves.
// Drawn on a square of kIconSize units, so that every icon size and the SVG
// come from the same strokes.
constexpr int kIconSize = 64;

void paintIcon(QPainter& p) {
  constexpr int kSize = kIconSize;
  p.setPen(QPen(QColor(20, 20, 30), 2));
  p.setBrush(QColor(43, 43, 60));
  p.drawRoundedRect(QRectF(2, 2, kSize - 4, kSize - 4), 10, 10);
  p.setPen(QPen(QColor(127, 127, 127), 1));
  p.drawLine(QPointF(8, 32), QPointF(56, 32));
  QPainterPath trace(QPointF(8, 32));
  const std::array<double, 12> amplitude{1, 2, 10, 18, 22, 16, 12, 8, 5, 3, 2, 1};
  for (std::size_t i = 0; i < amplitude.size(); ++i) {
    const double x = 10 + 4.0 * static_cast<double>(i);
    trace.lineTo(x, 32 + ((i % 2) ? amplitude[i] : -amplitude[i]));
  }
  trace.lineTo(56, 32);
  p.setPen(QPen(QColor(230, 70, 70), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(trace);
  p.setPen(QPen(QColor(150, 150, 255), 2));
  p.drawLine(QPointF(56, 10), QPointF(56, 54));
}

QImage drawIcon() { return trv::artwork::paintedIcon(kIconSize, kIconSize, paintIcon); }

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: merisca_artwork <output folder>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "merisca_artwork: cannot create %s\n", argv[1]);
    return 1;
  }
  // 24-bit: Qt's BMP writer stores an opaque 32-bit image as 24 bits per pixel.
  if (!drawSheet().save(out.filePath(QStringLiteral("129.bmp")), "BMP") ||
      !drawIcon().save(out.filePath(QStringLiteral("128.png")), "PNG") ||
      !trv::artwork::writeProgramIcons(out, QStringLiteral("merisca"), kIconSize, paintIcon)) {
    std::fprintf(stderr, "merisca_artwork: cannot write the artwork into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
