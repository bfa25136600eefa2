// The viewer's Qt-free core: polling of the shared block, the intensity and
// acceleration strips, the range rule, the caption cycle and the composition
// of the window face into a plain pixel buffer. The window wraps the client
// buffer in an image and shows it; it never draws graphs itself.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>

#include "viewer/core/accel_trace.h"
#include "viewer/core/intensity_trace.h"
#include "viewer/core/raster.h"
#include "viewer/core/window_shell.h"

namespace trv::viewer {

// BackgroundSheet: the face and sprite picture, 406 x 534.
inline constexpr int kSheetWidth = 406;
inline constexpr int kSheetHeight = 534;
// The client area the face fills.
inline constexpr int kClientWidth = 406;
inline constexpr int kClientHeight = 262;

// Repaint rectangles (client coordinates, right and bottom exclusive).
inline constexpr Rect kIntensityRepaint{34, 12, 394, 100};
inline constexpr Rect kLabelRepaint{6, 132, 34, 237};
inline constexpr Rect kGraphRepaint{34, 132, 394, 237};
inline constexpr Rect kCaptionRepaint{150, 238, 396, 253};
inline constexpr Rect kClientRepaint{0, 0, kClientWidth, kClientHeight};

// Where the graphs lie on the face: the intensity window (360 x 88) and the
// three acceleration bands (360 x 33 each; the rows between them belong to
// the sheet).
inline constexpr Rect kIntensityArea{34, 12, 394, 100};
inline constexpr std::array<Rect, 3> kBandAreas{{{34, 133, 394, 166}, {34, 167, 394, 200}, {34, 201, 394, 234}}};
// The three bands with the two sheet rows between them.
inline constexpr Rect kBandsArea{34, 133, 394, 234};

// Menu command of the minimum-range option.
inline constexpr int kMinRangeCommand = 32778;

class ViewerCore {
 public:
  // Strips created, filled, grid and centre lines drawn; rangeIndex 1 if
  // minRange, else 0.
  explicit ViewerCore(bool minRange);

  // Maps onto the shared block (nullptr: no block, both graphs stay idle and
  // nothing is ever read or written). Writes the start bytes: 16-bit 1 at
  // offset 0 (busy 1, flag 0), byte 30 at offset 2.
  void openBlock(std::byte* block);
  void closeBlock() { block_ = nullptr; }
  std::byte* block() const { return block_; }

  // One 10 ms timer tick: caption cycle, intensity poll, acceleration poll,
  // in that order. Appends the rectangles (client coordinates) that need
  // repainting: caption, then intensity graph, then label column and
  // acceleration graph.
  void tick(std::vector<Rect>& repaint);

  // Menu command 32778: toggles minRange; repaints the whole client area.
  void toggleMinRange(std::vector<Rect>& repaint);
  bool minRange() const { return accel_.minRange(); }
  int captionState() const { return caption_.state(); }
  int rangeIndex() const { return accel_.rangeIndex(); }

  // Composes the client area as the window's paint does (sheet regions,
  // caption sprite, intensity strip window, label cells, three stretched
  // bands with area-averaging resampling). `client` is resized to 406 x 262
  // if needed. A sheet of another size is used as it is; whatever lies
  // outside it is not copied.
  void paint(const PixelBuffer& sheet, PixelBuffer& client) const;

  // The parts of paint, for a face that is kept up to date piece by piece
  // (FaceComposer); `client` must already be 406 x 262. Graph columns are
  // counted from the left edge of the graph (0 .. 359).
  void paintSheetRegions(const PixelBuffer& sheet, PixelBuffer& client) const;
  void paintCaption(const PixelBuffer& sheet, PixelBuffer& client) const;
  void paintIntensity(PixelBuffer& client, int firstColumn, int columns) const;
  void paintLabels(const PixelBuffer& sheet, PixelBuffer& client) const;
  void paintBands(PixelBuffer& client, int firstColumn, int columns) const;

  // Items drawn since the start: intensity samples and acceleration batches.
  std::uint64_t intensityItems() const { return intensityItems_; }
  std::uint64_t accelBatches() const { return accelBatches_; }

  const PixelBuffer& intensityStrip() const { return intensity_.strip(); }    // 1200 x 100
  const PixelBuffer& accelStrip(int scaleSet, int axis) const {               // 1300 x 61
    return accel_.strip(scaleSet, axis);
  }

  // Read access for diagnostics and tests.
  const IntensityTrace& intensity() const { return intensity_; }
  const AccelTrace& accel() const { return accel_; }
  const CaptionCycle& caption() const { return caption_; }

 private:
  void pollIntensity(std::vector<Rect>& repaint);
  void pollAccel(std::vector<Rect>& repaint);

  std::byte* block_ = nullptr;
  std::uint64_t intensityItems_ = 0;
  std::uint64_t accelBatches_ = 0;
  CaptionCycle caption_;
  IntensityTrace intensity_;
  AccelTrace accel_;
};

}  // namespace trv::viewer
