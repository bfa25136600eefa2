// Draws the monitor's artwork at build time:
//   bg_<folder>.bmp  the background image of each interface language
//                    (bitmap 129; 410 x 172, 24-bit BMP), folders jpn, eng,
//                    cht, chs, kor
//   130.bmp..149.bmp the intensity icons (96 x 80, 24-bit BMP): JMA classes
//                    0..7 as 130..139, Mercalli I..X+ as 140..149
//   128.png          the program icon (256 x 256, transparent)
//   icons/           the program icon for the desktop's icon theme, as
//                    trevalo-<size>.png and trevalo.svg
//
//   trevalo_artwork <output folder> [--mockup]
//
// Run with QT_QPA_PLATFORM=offscreen. --mockup also writes mockup_<folder>.png:
// the window's client area (406 x 209) with the background, sample texts in
// the value fields, an icon and the two buttons, to check the layout by eye.
//
// Background layout. Pixels, client coordinates, x0..x1 and y0..y1 inclusive.
// The window maps its template with x * 1.75 and y * 1.5 and moves four fields
// to fixed rectangles; the value fields are borderless and painted in the
// background colour #9FC3F4, so every pixel under a field, and every pixel
// that the window's paint leaves to its background brush (the six areas not
// copied from the image), is #9FC3F4 here. The value boxes below are exactly
// those areas (plus the part of 1010 that overhangs its area); their 1-pixel
// frames lie in the copied part of the image.
//
//   control  what              field (pixels)        value box fill
//   1000     icon 96 x 80      28..124,  40..120     } 22..130, 36..155
//   1010     intensity         81..130, 125..152     } (one box)
//   1004     PGA               152..219,  39..50       152..221,  35..54
//   1009     PGV               152..219,  85..96       152..221,  83..97
//   1001     X axis            301..384,  43..61     }
//   1002     Y axis            301..384,  61..79     } 300..387,  38..97
//   1003     Z axis            302..384,  80..91     }
//   1005     temperature       192..225, 115..133    } 190..226, 110..153
//   1006     humidity          192..225, 133..151    }
//   1007     station pressure  315..362, 115..133    } 314..362, 110..153
//   1008     sea-level press.  315..362, 133..151    }
//   1011     start button      98..176, 177..197       (below the image)
//   1012     stop button       236..314, 177..197      (below the image)
//
//   panel             outline            labels
//   intensity meter   14..134,   4..159  title in the white head 4..29;
//                                        "Intensity" inside the box, 25..79
//   PGA               139..251,  4..58   title 4..29, unit 225..250
//   PGV               139..251, 62..101  title 62..78, unit 225..250
//   axes              255..391,  4..101  title and unit 4..29, rows 258..296
//   weather           139..391, 105..159 labels 141..186 and 232..310, a rule
//                                        at column 229, units 366..390
//
// Labels sit on the rows where the fields centre their line of text: 52, 70
// and 86 (axes), 45 (PGA), 91 (PGV), 124 and 142 (weather), 139 (intensity).
// The icon bitmap goes to the icon control's top-left corner.
//
// The client area is 406 wide: columns 406..409 are never shown. Rows 160..171
// fade into #9FC3F4, the colour of the client area below the image.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRect>
#include <QString>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "resources/program_icon_files.h"

namespace {

constexpr int kBackgroundWidth = 410;
constexpr int kBackgroundHeight = 172;
constexpr int kIconWidth = 96;
constexpr int kIconHeight = 80;
constexpr int kProgramIconSize = 256;

// Inclusive pixel rectangles, as the layout table gives them.
QRect span(int left, int top, int right, int bottom) {
  return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Palette.
const QColor kBoxFill(0x9F, 0xC3, 0xF4);  // the window's default background colour
const QColor kPageTop(0xDC, 0xE9, 0xFB);
const QColor kPageBottom(0xC6, 0xDB, 0xF8);
const QColor kPanelBody(0xEE, 0xF4, 0xFD);
const QColor kPanelHead(0xFF, 0xFF, 0xFF);
const QColor kPanelLine(0x7D, 0xA2, 0xD6);
const QColor kHeadRule(0xB9, 0xD0, 0xF1);
const QColor kBoxShadow(0x5E, 0x86, 0xC0);  // top and left edge of a sunken box
const QColor kBoxLight(0xF8, 0xFB, 0xFF);   // bottom and right edge
const QColor kTitleInk(0x17, 0x33, 0x5E);
const QColor kLabelInk(0x1E, 0x2B, 0x3E);
const QColor kUnitInk(0x3A, 0x57, 0x82);

// The value boxes (fill, inclusive).
const std::array<QRect, 6> kValueBoxes = {
    span(22, 36, 130, 155),    // icon and intensity
    span(152, 35, 221, 54),    // PGA
    span(152, 83, 221, 97),    // PGV
    span(300, 38, 387, 97),    // three axes
    span(190, 110, 226, 153),  // temperature, humidity
    span(314, 110, 362, 153),  // two pressures
};

// Vertical centres of the value texts (the fields centre their line).
constexpr int kRowX = 52;
constexpr int kRowY = 70;
constexpr int kRowZ = 86;
constexpr int kRowPga = 45;
constexpr int kRowPgv = 91;
constexpr int kRowUpper = 124;  // temperature, station pressure
constexpr int kRowLower = 142;  // humidity, sea-level pressure
constexpr int kRowIntensity = 139;

struct Labels {
  const char* folder;
  const char* family;  // the Noto Sans CJK variant of the language
  const char* meter;
  const char* intensity;
  const char* pga;
  const char* pgv;
  const char* axes;
  const char* x;
  const char* y;
  const char* z;
  const char* temperature;
  const char* humidity;
  const char* pressure;
  const char* seaLevel;
};

const std::array<Labels, 5> kLanguages = {{
    {"jpn", "Noto Sans CJK JP", "震度計", "計測震度", "最大加速度", "最大速度", "各軸加速度", "X軸", "Y軸",
     "Z軸", "気温 (°C)", "湿度 (%)", "気圧", "海面気圧"},
    {"eng", "Noto Sans CJK JP", "SI Meter", "Intensity", "PGA", "PGV", "PGA - Each axis", "X-Axis",
     "Y-Axis", "Z-Axis", "Temp (°C)", "Hum. (%)", "Atm. Pres.", "SL Pres."},
    {"cht", "Noto Sans CJK TC", "震度計", "計測震度", "最大加速度", "最大速度", "各軸加速度", "X軸", "Y軸",
     "Z軸", "氣溫 (°C)", "濕度 (%)", "氣壓", "海平面氣壓"},
    {"chs", "Noto Sans CJK SC", "烈度计", "仪器烈度", "最大加速度", "最大速度", "各轴加速度", "X轴", "Y轴",
     "Z轴", "气温 (°C)", "湿度 (%)", "气压", "海平面气压"},
    {"kor", "Noto Sans CJK KR", "진도계", "계측진도", "최대가속도", "최대속도", "축별 가속도", "X축", "Y축",
     "Z축", "기온 (°C)", "습도 (%)", "기압", "해면기압"},
}};

QFont font(const char* family, double pixelSize, bool bold = false) {
  QFont f(QString::fromUtf8(family));
  f.setPixelSize(static_cast<int>(pixelSize));
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  f.setHintingPreference(QFont::PreferVerticalHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// The largest pixel size, at most that of `f`, at which every one of `texts`
// fits into `width` pixels; a column of labels keeps one size.
QFont fitting(QFont f, std::initializer_list<QString> texts, int width) {
  for (;;) {
    const QFontMetricsF fm(f);
    bool fits = true;
    for (const QString& t : texts) fits = fits && fm.horizontalAdvance(t) <= width;
    if (fits || f.pixelSize() <= 9) return f;
    f.setPixelSize(f.pixelSize() - 1);
  }
}

// Draws one line of text vertically centred on row `centre`, between columns
// `left` and `right` (inclusive).
void label(QPainter& p, const QString& s, int left, int right, int centre, Qt::Alignment align,
           const QFont& f, const QColor& ink) {
  p.setFont(fitting(f, {s}, right - left + 1));
  p.setPen(ink);
  const QRect box = span(left, centre - 10, right, centre + 10);
  p.drawText(box, static_cast<int>(align | Qt::AlignVCenter) | Qt::TextSingleLine, s);
}

void panel(QPainter& p, const QRect& outline, int headBottom) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(outline).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(r, 4, 4);
  p.fillPath(path, kPanelBody);
  if (headBottom > outline.top()) {
    p.save();
    p.setClipRect(span(outline.left(), outline.top(), outline.right(), headBottom));
    p.fillPath(path, kPanelHead);
    p.restore();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(span(outline.left() + 1, headBottom + 1, outline.right() - 1, headBottom + 1), kHeadRule);
    p.setRenderHint(QPainter::Antialiasing, true);
  }
  p.setPen(QPen(kPanelLine, 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

// A value box: the exact fill and a sunken 1-pixel frame around it.
void valueBox(QPainter& p, const QRect& fill) {
  p.fillRect(fill.adjusted(-1, -1, 0, 0), kBoxShadow);
  p.fillRect(fill.adjusted(0, 0, 1, 1), kBoxLight);
  p.fillRect(span(fill.left() - 1, fill.bottom() + 1, fill.left() - 1, fill.bottom() + 1), kPanelLine);
  p.fillRect(span(fill.right() + 1, fill.top() - 1, fill.right() + 1, fill.top() - 1), kPanelLine);
  p.fillRect(fill, kBoxFill);
}

QImage background(const Labels& l) {
  QImage image(kBackgroundWidth, kBackgroundHeight, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient page(0, 0, 0, kBackgroundHeight - 1);
  page.setColorAt(0, kPageTop);
  page.setColorAt(150.0 / 171, kPageBottom);
  page.setColorAt(1, kBoxFill);
  p.fillRect(image.rect(), page);
  p.setRenderHint(QPainter::TextAntialiasing, true);

  const QFont title = font(l.family, 13, true);
  const QFont small = font(l.family, 12, true);
  const QFont text = font(l.family, 12);
  const QFont unit = font(l.family, 11);
  auto s = [](const char* utf8) { return QString::fromUtf8(utf8); };

  // Intensity meter: the icon and the intensity share one box.
  panel(p, span(14, 4, 134, 159), 29);
  label(p, s(l.meter), 22, 130, 17, Qt::AlignLeft, title, kTitleInk);
  valueBox(p, kValueBoxes[0]);

  // PGA and PGV.
  panel(p, span(139, 4, 251, 58), 29);
  label(p, s(l.pga), 147, 248, 17, Qt::AlignLeft, title, kTitleInk);
  valueBox(p, kValueBoxes[1]);
  label(p, QStringLiteral("gal"), 225, 250, kRowPga, Qt::AlignLeft, unit, kUnitInk);
  panel(p, span(139, 62, 251, 101), 78);
  label(p, s(l.pgv), 147, 248, 70, Qt::AlignLeft, small, kTitleInk);
  valueBox(p, kValueBoxes[2]);
  label(p, QStringLiteral("cm/s"), 225, 250, kRowPgv, Qt::AlignLeft, unit, kUnitInk);

  // The three axes.
  panel(p, span(255, 4, 391, 101), 29);
  label(p, s(l.axes), 262, 352, 17, Qt::AlignLeft, title, kTitleInk);
  label(p, QStringLiteral("gal"), 354, 386, 17, Qt::AlignRight, unit, kUnitInk);
  valueBox(p, kValueBoxes[3]);
  label(p, s(l.x), 258, 296, kRowX, Qt::AlignRight, text, kLabelInk);
  label(p, s(l.y), 258, 296, kRowY, Qt::AlignRight, text, kLabelInk);
  label(p, s(l.z), 258, 296, kRowZ, Qt::AlignRight, text, kLabelInk);

  // Weather: temperature and humidity, then the two pressures in hPa.
  panel(p, span(139, 105, 391, 159), 0);
  p.fillRect(span(229, 110, 229, 153), kHeadRule);
  valueBox(p, kValueBoxes[4]);
  valueBox(p, kValueBoxes[5]);
  const QFont weather = fitting(text, {s(l.temperature), s(l.humidity)}, 46);
  label(p, s(l.temperature), 141, 186, kRowUpper, Qt::AlignRight, weather, kLabelInk);
  label(p, s(l.humidity), 141, 186, kRowLower, Qt::AlignRight, weather, kLabelInk);
  label(p, s(l.pressure), 232, 310, kRowUpper, Qt::AlignRight, text, kLabelInk);
  label(p, s(l.seaLevel), 232, 310, kRowLower, Qt::AlignRight, text, kLabelInk);
  label(p, QStringLiteral("hPa"), 366, 390, kRowUpper, Qt::AlignLeft, unit, kUnitInk);
  label(p, QStringLiteral("hPa"), 366, 390, kRowLower, Qt::AlignLeft, unit, kUnitInk);

  // Inside the meter's box, left of the intensity value.
  label(p, s(l.intensity), 25, 79, kRowIntensity, Qt::AlignLeft, small, kLabelInk);
  p.end();
  return image;
}

// ---------------------------------------------------------------- icons

struct IconClass {
  const char* main;    // the large part: "5", "VIII"
  const char* suffix;  // drawn smaller after it: "−", "+", or ""
  QRgb colour;
};

// JMA: white through blues to yellow, orange, red and violet, so that
// neighbouring classes stay apart. Mercalli: white through the cool colours to
// yellow, orange, red and dark red, in the order people know from shake maps.
const std::array<IconClass, 10> kJma = {{
    {"0", "", 0xFFFFFF},
    {"1", "", 0xD2E4F8},
    {"2", "", 0x86C8F0},
    {"3", "", 0x3A7FD8},
    {"4", "", 0xF5E17A},
    {"5", "\u2212", 0xF7C232},
    {"5", "+", 0xF08C24},
    {"6", "\u2212", 0xD9341F},
    {"6", "+", 0x9E1530},
    {"7", "", 0x5E1F8C},
}};
const std::array<IconClass, 10> kMmi = {{
    {"I", "", 0xFFFFFF},
    {"II", "", 0xD2DCFA},
    {"III", "", 0x99C9F2},
    {"IV", "", 0x7FD9D0},
    {"V", "", 0x9BDB84},
    {"VI", "", 0xEFE46A},
    {"VII", "", 0xF5B53C},
    {"VIII", "", 0xEB7A2A},
    {"IX", "", 0xCF2A22},
    {"X", "+", 0x7E0D14},
}};

double luminance(const QColor& c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// White type on the darker, saturated colours (where it reads better than the
// higher-contrast dark type would by the numbers), dark type on the light ones.
QColor inkFor(const QColor& fill) {
  return luminance(fill) < 0.3 ? QColor(Qt::white) : QColor(0x1A, 0x1A, 0x22);
}

QImage icon(const IconClass& c, const char* scale) {
  QImage image(kIconWidth, kIconHeight, QImage::Format_RGB32);
  const QColor fill(c.colour);
  image.fill(fill);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  // A soft top light and a thin darker rim, so that white and pale classes
  // still read as tiles on the light blue window.
  QLinearGradient sheen(0, 0, 0, kIconHeight);
  sheen.setColorAt(0, QColor(255, 255, 255, 60));
  sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
  sheen.setColorAt(1, QColor(0, 0, 0, 18));
  p.fillRect(image.rect(), sheen);
  p.setPen(QPen(fill.darker(135), 2));
  p.drawRect(QRectF(1, 1, kIconWidth - 2, kIconHeight - 2));

  const QColor ink = inkFor(fill);
  QFont big(QStringLiteral("Noto Sans CJK JP"));
  big.setWeight(QFont::Bold);
  big.setPixelSize(58);
  QFont sign = big;
  sign.setPixelSize(38);
  const QString main = QString::fromUtf8(c.main);
  const QString suffix = QString::fromUtf8(c.suffix);
  // Long Roman numerals are narrowed rather than made smaller, so that every
  // class has the same height of type.
  const double maxWidth = kIconWidth - 20;
  QFontMetricsF fmBig(big), fmSign(sign);
  double width = fmBig.horizontalAdvance(main) + fmSign.horizontalAdvance(suffix);
  if (width > maxWidth) {
    const int stretch = static_cast<int>(100 * maxWidth / width);
    big.setStretch(stretch);
    sign.setStretch(stretch);
    fmBig = QFontMetricsF(big);
    fmSign = QFontMetricsF(sign);
    width = fmBig.horizontalAdvance(main) + fmSign.horizontalAdvance(suffix);
  }
  // Centre the cap height of the large type in the tile, a little above the
  // middle to leave room for the scale's name.
  const double capHeight = fmBig.capHeight();
  const double baseline = (kIconHeight - 10 + capHeight) / 2.0;
  const double x = (kIconWidth - width) / 2.0;
  p.setPen(ink);
  p.setFont(big);
  p.drawText(QPointF(x, baseline), main);
  p.setFont(sign);
  p.drawText(QPointF(x + fmBig.horizontalAdvance(main), baseline - capHeight + fmSign.capHeight()), suffix);

  QFont tag(QStringLiteral("Noto Sans CJK JP"));
  tag.setPixelSize(10);
  tag.setWeight(QFont::Bold);
  tag.setLetterSpacing(QFont::AbsoluteSpacing, 1);
  QColor tagInk = ink;
  tagInk.setAlpha(150);
  p.setFont(tag);
  p.setPen(tagInk);
  p.drawText(QRect(0, kIconHeight - 18, kIconWidth, 14), Qt::AlignHCenter | Qt::AlignVCenter,
             QString::fromLatin1(scale));
  p.end();
  return image;
}

// ---------------------------------------------------------------- program icon

// A blue tile with a seismogram: a calm trace that bursts into a few strong
// swings and settles. Thick strokes, so that it stays clear at 16 pixels.
// Drawn on a square of kProgramIconSize units, so that every icon size and
// the SVG come from the same strokes.
void paintProgramIcon(QPainter& p) {
  constexpr double s = kProgramIconSize;
  const QRectF tile(4, 4, s - 8, s - 8);
  QLinearGradient blue(0, tile.top(), 0, tile.bottom());
  blue.setColorAt(0, QColor(0x3F, 0x86, 0xE0));
  blue.setColorAt(1, QColor(0x1A, 0x4E, 0xA6));
  p.setPen(Qt::NoPen);
  p.setBrush(blue);
  p.drawRoundedRect(tile, 48, 48);
  // A faint base line.
  p.setPen(QPen(QColor(255, 255, 255, 70), 8, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(36, s / 2), QPointF(s - 36, s / 2));
  // The trace: x positions and amplitudes (in tile halves) of its turning points.
  // Few, wide swings: at 16 pixels each one is still about two pixels apart.
  const std::array<std::array<double, 2>, 9> points = {{
      {36, 0},
      {66, 0},
      {92, -0.55},
      {120, 0.85},
      {148, -0.75},
      {174, 0.40},
      {196, -0.12},
      {206, 0},
      {220, 0},
  }};
  QPainterPath trace;
  const double half = (tile.height() / 2) - 34;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const QPointF pt(points[i][0], s / 2 + points[i][1] * half);
    if (i == 0)
      trace.moveTo(pt);
    else
      trace.lineTo(pt);
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(trace);
  // The recording pen at the end of the trace.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xFF, 0xC8, 0x3C));
  p.drawEllipse(QPointF(220, s / 2), 16, 16);
}

QImage programIcon() { return trv::artwork::paintedIcon(kProgramIconSize, kProgramIconSize, paintProgramIcon); }

// ---------------------------------------------------------------- mock-up

QImage mockup(const QImage& bg, const QImage& icon) {
  QImage client(406, 209, QImage::Format_RGB32);
  client.fill(kBoxFill);
  QPainter p(&client);
  p.drawImage(0, 0, bg);
  p.drawImage(28, 41, icon);
  QFont field(QStringLiteral("Noto Sans CJK JP"));
  field.setPixelSize(12);
  auto put = [&](QRectF r, const char* s, const QFont& f) {
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(r.adjusted(0, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(s));
  };
  put(QRectF(301, 43.5, 84, 18), "   12.345 gal", field);
  put(QRectF(301, 61.5, 84, 18), "    0.123 gal", field);
  put(QRectF(302, 80, 83, 12), "  123.456 gal", field);
  put(QRectF(152, 39, 68, 12), "  123.456", field);
  put(QRectF(152, 85, 68, 12), "    1.234", field);
  put(QRectF(192.5, 115.5, 33.25, 18), " 23.4", field);
  put(QRectF(192.5, 133.5, 33.25, 18), " 45.6", field);
  put(QRectF(315, 115.5, 47.25, 18), "1013.25", field);
  put(QRectF(315, 133.5, 47.25, 18), "1020.10", field);
  QFont intensity(QStringLiteral("DejaVu Sans"));
  intensity.setPixelSize(22);
  put(QRectF(81, 125, 50, 28), "-3.0", intensity);
  for (int x : {98, 236}) {
    p.setPen(QColor(0x70, 0x70, 0x70));
    p.setBrush(QColor(0xF0, 0xF0, 0xF0));
    p.drawRect(x, 177, 78, 20);
  }
  p.end();
  return client;
}

bool save(const QImage& image, const QString& path, const char* format) {
  if (image.save(path, format)) return true;
  std::fprintf(stderr, "trevalo_artwork: cannot write %s\n", qPrintable(path));
  return false;
}

// The sixteen rectangles (x, y, width, height) that the window copies from the
// image when it paints; everything else is covered by a control or left to the
// window's background brush.
const std::array<QRect, 16> kPaintedParts = {{
    {0, 0, 25, 172},    {25, 0, 103, 39},   {25, 118, 56, 54},  {81, 152, 47, 20},
    {152, 55, 70, 28},  {222, 35, 78, 63},  {128, 0, 24, 98},   {128, 98, 62, 74},
    {152, 0, 148, 35},  {190, 98, 110, 12}, {300, 0, 110, 38},  {300, 98, 110, 12},
    {388, 38, 22, 60},  {227, 110, 87, 44}, {363, 110, 47, 44}, {190, 154, 220, 18},
}};

// The controls over the image, in pixels, rounded outwards (x, y, width,
// height): the icon, then fields 1001 to 1010.
const std::array<QRect, 11> kControls = {{
    {28, 40, 97, 81},
    {301, 43, 84, 19},
    {301, 61, 84, 19},
    {302, 80, 83, 12},
    {152, 39, 68, 12},
    {192, 115, 34, 19},
    {192, 133, 34, 19},
    {315, 115, 48, 19},
    {315, 133, 48, 19},
    {152, 85, 68, 12},
    {81, 125, 50, 28},
}};

// Every pixel under a control, and every pixel that the window leaves to its
// background brush, must be the box colour.
bool boxesIntact(const QImage& bg, const char* folder) {
  for (int y = 0; y < bg.height(); ++y)
    for (int x = 0; x < bg.width(); ++x) {
      bool covered = false;
      for (const QRect& r : kControls) covered = covered || r.contains(x, y);
      bool painted = false;
      for (const QRect& r : kPaintedParts) painted = painted || r.contains(x, y);
      if ((covered || !painted) && QColor(bg.pixel(x, y)) != kBoxFill) {
        std::fprintf(stderr, "trevalo_artwork: %s: pixel %d,%d under a value field is not #9FC3F4\n",
                     folder, x, y);
        return false;
      }
    }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const bool withMockup = argc == 3 && std::strcmp(argv[2], "--mockup") == 0;
  if (argc != 2 && !withMockup) {
    std::fprintf(stderr, "usage: trevalo_artwork <output folder> [--mockup]\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!QDir().mkpath(out.path())) {
    std::fprintf(stderr, "trevalo_artwork: cannot create %s\n", argv[1]);
    return 1;
  }
  // Qt's BMP writer stores an opaque 32-bit image with 24 bits per pixel.
  bool ok = true;
  std::array<QImage, 10> jmaIcons;
  for (std::size_t c = 0; c < 10; ++c) {
    jmaIcons[c] = icon(kJma[c], "JMA");
    ok &= save(jmaIcons[c], out.filePath(QStringLiteral("%1.bmp").arg(130 + c)), "BMP");
    ok &= save(icon(kMmi[c], "MMI"), out.filePath(QStringLiteral("%1.bmp").arg(140 + c)), "BMP");
  }
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    const Labels& l = kLanguages[i];
    const QImage bg = background(l);
    ok &= boxesIntact(bg, l.folder);
    ok &= save(bg, out.filePath(QStringLiteral("bg_%1.bmp").arg(QLatin1String(l.folder))), "BMP");
    if (withMockup)
      ok &= save(mockup(bg, jmaIcons[(i * 2 + 3) % 10]),
                 out.filePath(QStringLiteral("mockup_%1.png").arg(QLatin1String(l.folder))), "PNG");
  }
  ok &= save(programIcon(), out.filePath(QStringLiteral("128.png")), "PNG");
  ok &= trv::artwork::writeProgramIcons(out, QStringLiteral("trevalo"), kProgramIconSize, paintProgramIcon);
  return ok ? 0 : 1;
}
