// The helicorder: one channel's UTC day drawn as a drum record, one line
// per 15 or 30 minutes read left to right, top to bottom. The samples are
// reduced once, as they are read, to the smallest and largest value of each
// pixel column of each line (and each line's sum for its mean), so a day of
// 8.64 million samples costs one pass and a few hundred kilobytes; the
// drawing then works on the columns only.
//
// The picture (cairo, PNG in memory): lines in alternating colours, each
// without its mean and clipped at half the line spacing so that no line runs
// into its neighbours; the line spacing in gal stated in the title; the time
// of each line's start in local time at the left, the minutes along the top
// and the local time's offset from UTC stated; the station's recordings and
// detections marked as bands behind the lines they cover.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace trv::reports {

inline constexpr int kHelicorderWidth = 1600;  // pixels
inline constexpr int kHelicorderColumns = 1440;  // pixel columns of a line

struct HelicorderPoint {
  int line = 0;    // 0 at the day's first line
  int column = 0;  // 0..columns-1
};

// Where a time falls: which line and which pixel column of it.
struct HelicorderLayout {
  std::int64_t dayStartMicros = 0;  // UTC midnight
  int minutesPerLine = 30;          // 15 or 30
  int columns = kHelicorderColumns;

  int lines() const { return 24 * 60 / minutesPerLine; }
  std::int64_t lineMicros() const { return static_cast<std::int64_t>(minutesPerLine) * 60'000'000; }
  std::int64_t lineStartMicros(int line) const { return dayStartMicros + line * lineMicros(); }
  // Nothing for a time outside the day.
  std::optional<HelicorderPoint> pointOf(std::int64_t micros) const;
};

// One pixel column of one line, in counts.
struct HelicorderColumn {
  std::int32_t min = 0;
  std::int32_t max = 0;
  bool hasData = false;
};

// A span of time marked on the lines it covers.
struct HelicorderMark {
  enum class Kind { Recording, Detection };
  std::int64_t beginMicros = 0;
  std::int64_t endMicros = 0;
  Kind kind = Kind::Recording;
};

// The day's columns, filled as the samples are read.
class HelicorderDay {
 public:
  explicit HelicorderDay(HelicorderLayout layout);

  // One block of consecutive samples from startMicros at rateHz; samples
  // outside the day are left out.
  void add(std::int64_t startMicros, double rateHz, std::span<const std::int32_t> counts);

  const HelicorderLayout& layout() const { return layout_; }
  const HelicorderColumn& column(int line, int column) const {
    return columns_[static_cast<std::size_t>(line) * static_cast<std::size_t>(layout_.columns) +
                    static_cast<std::size_t>(column)];
  }
  // The line's mean in counts; 0 for a line without samples.
  double lineMean(int line) const;
  std::uint64_t lineSamples(int line) const { return count_[static_cast<std::size_t>(line)]; }
  std::uint64_t samples() const { return samples_; }

  std::vector<HelicorderMark> marks;

 private:
  HelicorderLayout layout_;
  std::vector<HelicorderColumn> columns_;
  std::vector<double> sum_;
  std::vector<std::uint64_t> count_;
  std::uint64_t samples_ = 0;
};

// What the picture says besides the samples.
struct HelicorderText {
  std::string title;         // "XX.TRV01.00.HNZ  2026-12-17 (UTC day)"
  double galPerCount = 1e-4; // the archive's counts
  // The local time's offset from UTC at a time, seconds (east positive).
  std::function<long(std::int64_t micros)> utcOffsetSeconds;
  std::string note;          // a line under the title ("12 damaged records skipped"), or ""
};

// The pixel geometry of the picture, for the drawing and its tests.
struct HelicorderGeometry {
  int width = kHelicorderWidth;
  int height = 0;
  double left = 110;     // x of column 0
  double top = 96;       // y of the first line's centre minus half a spacing
  double spacing = 24;   // pixels between lines
  double columnX(const HelicorderLayout& l, int column) const { return left + column * (1440.0 / l.columns); }
  double lineY(int line) const { return top + (line + 0.5) * spacing; }
};
HelicorderGeometry helicorderGeometry(const HelicorderLayout& layout);

// The line spacing in gal: a round number (1, 2 or 5 x 10^n) above eight
// times the median column peak of the day (its background), so that quiet
// lines show their noise and strong motion is clipped, not overlapping.
double helicorderSpacingGal(const HelicorderDay& day, double galPerCount);

// The PNG file's bytes; nothing and the reason if cairo fails.
std::optional<std::string> renderHelicorderPng(const HelicorderDay& day, const HelicorderText& text,
                                               std::string& error);

// The local time's offset from UTC at `micros`, seconds, from the system's
// time zone (localtime_r).
long systemUtcOffsetSeconds(std::int64_t micros);

}  // namespace trv::reports
