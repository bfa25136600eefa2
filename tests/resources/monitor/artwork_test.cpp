// The monitor's artwork as the window loads it (embedded resources) and as the
// runtime folder holds it, and the user manual beside it.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::array<const char*, 5> kFolders = {"jpn", "eng", "cht", "chs", "kor"};
const QColor kBoxColour(0x9F, 0xC3, 0xF4);

QByteArray bytesOf(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Bits per pixel of a BMP file: the 16-bit field at offset 28 of the headers.
int bmpBitsPerPixel(const QByteArray& file) {
  if (file.size() < 30 || !file.startsWith("BM")) return -1;
  return static_cast<std::uint8_t>(file[28]) | (static_cast<std::uint8_t>(file[29]) << 8);
}

// The fields over the background, in pixels: the template's dialog units
// mapped with x * 1.75 and y * 1.5, except the four fields that the window
// moves to fixed pixel rectangles.
const std::array<QRectF, 11> kFields = {{
    {16 * 1.75, 27 * 1.5, 55 * 1.75, 53 * 1.5},   // 1000, the icon
    {172 * 1.75, 29 * 1.5, 48 * 1.75, 12 * 1.5},  // 1001
    {172 * 1.75, 41 * 1.5, 48 * 1.75, 12 * 1.5},  // 1002
    {302, 80, 83, 12},                            // 1003
    {152, 39, 68, 12},                            // 1004
    {110 * 1.75, 77 * 1.5, 19 * 1.75, 12 * 1.5},  // 1005
    {110 * 1.75, 89 * 1.5, 19 * 1.75, 12 * 1.5},  // 1006
    {180 * 1.75, 77 * 1.5, 27 * 1.75, 12 * 1.5},  // 1007
    {180 * 1.75, 89 * 1.5, 27 * 1.75, 12 * 1.5},  // 1008
    {152, 85, 68, 12},                            // 1009
    {81, 125, 50, 28},                            // 1010
}};

// The parts of the image that the window copies when it paints.
const std::array<QRect, 16> kPainted = {{
    {0, 0, 25, 172},    {25, 0, 103, 39},   {25, 118, 56, 54},  {81, 152, 47, 20},
    {152, 55, 70, 28},  {222, 35, 78, 63},  {128, 0, 24, 98},   {128, 98, 62, 74},
    {152, 0, 148, 35},  {190, 98, 110, 12}, {300, 0, 110, 38},  {300, 98, 110, 12},
    {388, 38, 22, 60},  {227, 110, 87, 44}, {363, 110, 47, 44}, {190, 154, 220, 18},
}};

// Whole pixels touched by a fractional rectangle, whichever way the window rounds.
QRect outward(const QRectF& r) {
  const int left = static_cast<int>(std::floor(r.left()));
  const int top = static_cast<int>(std::floor(r.top()));
  const int right = static_cast<int>(std::ceil(r.right()));
  const int bottom = static_cast<int>(std::ceil(r.bottom()));
  return QRect(left, top, right - left, bottom - top);
}

// Pixels whose colour the borderless value fields must blend with: under a
// field, or left to the window's background brush.
std::vector<QPoint> boxPixels() {
  std::vector<QPoint> points;
  for (int y = 0; y < 172; ++y)
    for (int x = 0; x < 410; ++x) {
      bool covered = false;
      for (const QRectF& f : kFields) covered = covered || outward(f).contains(x, y);
      bool painted = false;
      for (const QRect& r : kPainted) painted = painted || r.contains(x, y);
      if (covered || !painted) points.emplace_back(x, y);
    }
  return points;
}

TEST(MonitorArtwork, BackgroundsAre24BitAndEveryFieldLandsInItsBox) {
  const std::vector<QPoint> box = boxPixels();
  std::vector<QImage> images;
  for (const char* folder : kFolders) {
    SCOPED_TRACE(folder);
    const QByteArray file = bytesOf(QStringLiteral(":/trevalo/129/%1.bmp").arg(QLatin1String(folder)));
    EXPECT_EQ(bmpBitsPerPixel(file), 24);
    const QImage image = QImage::fromData(file, "BMP");
    ASSERT_EQ(image.size(), QSize(410, 172));
    int wrong = 0;
    for (const QPoint& p : box) wrong += QColor(image.pixel(p)) != kBoxColour;
    EXPECT_EQ(wrong, 0) << "pixels under the fields or the brush that are not #9FC3F4";
    // The centres of the fields, as a readable statement of the same rule.
    for (const QRectF& f : kFields)
      EXPECT_EQ(QColor(image.pixel(f.center().toPoint())), kBoxColour) << f.x() << "," << f.y();
    // The copied parts carry the panels and the labels, not a flat fill.
    int boxColoured = 0;
    for (const QRect& r : kPainted)
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) boxColoured += QColor(image.pixel(x, y)) == kBoxColour;
    EXPECT_LT(boxColoured, 410 * 172 / 4);
    images.push_back(image);
  }
  // Each language prints its own labels.
  for (std::size_t a = 0; a < images.size(); ++a)
    for (std::size_t b = a + 1; b < images.size(); ++b)
      EXPECT_NE(images[a], images[b]) << kFolders[a] << " and " << kFolders[b];
}

TEST(MonitorArtwork, RuntimeBackgroundsAreTheEmbeddedOnes) {
  for (const char* folder : kFolders) {
    const QString file =
        QStringLiteral(STATION_RUNTIME_DIR "/Images/Language/%1/trv_bg.bmp").arg(QLatin1String(folder));
    const QByteArray copy = bytesOf(file);
    EXPECT_FALSE(copy.isEmpty()) << qPrintable(file);
    EXPECT_EQ(copy, bytesOf(QStringLiteral(":/trevalo/129/%1.bmp").arg(QLatin1String(folder)))) << folder;
  }
}

double luminance(const QColor& c) {
  auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(MonitorArtwork, IconsAre24BitTilesWithReadableDistinctClasses) {
  for (int first : {130, 140}) {
    QColor previous;
    for (int id = first; id < first + 10; ++id) {
      SCOPED_TRACE(id);
      const QByteArray file = bytesOf(QStringLiteral(":/trevalo/%1.bmp").arg(id));
      EXPECT_EQ(bmpBitsPerPixel(file), 24);
      const QImage icon = QImage::fromData(file, "BMP");
      ASSERT_EQ(icon.size(), QSize(96, 80));
      // The tile's colour at its left middle, clear of the type and the rim.
      const QColor fill(icon.pixel(6, 40));
      double best = 1;
      for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) best = std::max(best, contrast(fill, QColor(icon.pixel(x, y))));
      EXPECT_GE(best, 3.0) << "the class does not stand out from its tile";
      if (id > first) {
        const int distance = std::abs(fill.red() - previous.red()) + std::abs(fill.green() - previous.green()) +
                             std::abs(fill.blue() - previous.blue());
        EXPECT_GT(distance, 60) << "neighbouring classes look alike";
      }
      previous = fill;
    }
  }
  // The lowest classes are white.
  EXPECT_EQ(QColor(QImage(QStringLiteral(":/trevalo/130.bmp")).pixel(6, 40)).lightness(), 255);
  EXPECT_EQ(QColor(QImage(QStringLiteral(":/trevalo/140.bmp")).pixel(6, 40)).lightness(), 255);
}

TEST(MonitorArtwork, ProgramIconHasTransparentCorners) {
  const QImage icon(QStringLiteral(":/trevalo/128.png"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_GE(icon.width(), 48);
  EXPECT_EQ(icon.width(), icon.height());
  EXPECT_TRUE(icon.hasAlphaChannel());
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 255);
}

TEST(MonitorManual, IsUtf8WithBomAndCrLfLines) {
  std::ifstream in(STATION_RUNTIME_DIR "/取扱説明書.txt", std::ios::binary);
  ASSERT_TRUE(in) << "the manual is missing from the runtime folder";
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
  std::size_t lines = 0, bare = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      ++lines;
      bare += i == 0 || text[i - 1] != '\r';
    }
  EXPECT_GT(lines, 100u);
  EXPECT_EQ(bare, 0u) << "lines that end without CR";
  EXPECT_TRUE(QString::fromUtf8(text.data(), static_cast<int>(text.size())).isValidUtf16());
  for (const char* term : {"COM33", "/dev/ttyUSB0", "~/.config/Halvenor/ports/COM", "trevalo-boardsim --port 7",
                           "Accelerogram/", "Observation/", "Trevalo.ini", "F9", "English"})
    EXPECT_NE(text.find(term), std::string::npos) << term;
}

}  // namespace
