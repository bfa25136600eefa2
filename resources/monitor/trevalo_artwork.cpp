// Draws the monitor's artwork at build time:
//   bg_<folder>.bmp  the background image of each interface language
//                    (bitmap 129; 410 x 172, 24-bit BMP), folders jpn, eng,
//                    cht, chs, kor
//   130.bmp..149.bmp the intensity icons (96 x 80, 24-bit BMP): JMA classes
//                    0..7 as 130..139, Mercalli I..X+ as 140..149
//   128.png          the program icon
//
//   trevalo_artwork <output folder>
//
// Run with QT_QPA_PLATFORM=offscreen.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <array>
#include <cstdio>

namespace {

constexpr int kBackgroundWidth = 410;
constexpr int kBackgroundHeight = 172;
constexpr int kIconWidth = 96;
constexpr int kIconHeight = 80;

const std::array<const char*, 5> kFolders = {"jpn", "eng", "cht", "chs", "kor"};
const std::array<const char*, 10> kJmaLabels = {"0", "1", "2", "3", "4", "5-", "5+", "6-", "6+", "7"};
const std::array<const char*, 10> kMmiLabels = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X+"};

bool save(const QImage& image, const QString& path) {
  if (image.save(path)) return true;
  std::fprintf(stderr, "trevalo_artwork: cannot write %s\n", qPrintable(path));
  return false;
}

QImage icon(const QString& label, QColor fill) {
  QImage image(kIconWidth, kIconHeight, QImage::Format_RGB888);
  image.fill(fill);
  QPainter p(&image);
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setPixelSize(40);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(image.rect(), Qt::AlignCenter, label);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: trevalo_artwork <output folder>\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "trevalo_artwork: cannot create %s\n", argv[1]);
    return 1;
  }
  bool ok = true;
  for (const char* folder : kFolders) {
    QImage bg(kBackgroundWidth, kBackgroundHeight, QImage::Format_RGB888);
    bg.fill(QColor(0xD8, 0xE8, 0xFA));
    ok &= save(bg, out.filePath(QStringLiteral("bg_%1.bmp").arg(QLatin1String(folder))));
  }
  for (int c = 0; c < 10; ++c) {
    ok &= save(icon(QString::fromLatin1(kJmaLabels[c]), QColor(255, 255 - 20 * c, 255)),
               out.filePath(QStringLiteral("%1.bmp").arg(130 + c)));
    ok &= save(icon(QString::fromLatin1(kMmiLabels[c]), QColor(255, 255 - 25 * c, 255 - 25 * c)),
               out.filePath(QStringLiteral("%1.bmp").arg(140 + c)));
  }
  QImage programIcon(64, 64, QImage::Format_ARGB32);
  programIcon.fill(QColor(0x3A, 0x6E, 0xC8));
  ok &= save(programIcon, out.filePath(QStringLiteral("128.png")));
  return ok ? 0 : 1;
}
