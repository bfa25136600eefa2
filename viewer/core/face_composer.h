// FaceComposer: keeps the window face (406 x 262 client pixels) equal to
// what ViewerCore::paint would compose from scratch, doing only the work the
// ticks since the last call made necessary. Each new item moves both graphs
// two columns to the left: the face's graph areas are scrolled in place and
// only their rightmost columns are composed again; the label cells and the
// bands are composed anew when the range changes, the caption when its state
// does. The window paints any part of the face as it is, and may move the
// scrolled areas in its own backing store the same way; when it does, the
// face may leave the scroll to it (compose's deferScroll) and is brought up
// to date area by area only where a paint asks for more (refresh).
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/core/raster.h"
#include "viewer/core/viewer_core.h"

namespace trv::viewer {

// One change of the face since the last compose, in client coordinates.
// leftShift > 0: the pixels of `rect` moved leftShift columns to the left
// within it (what fell off its left edge is gone; the columns uncovered at
// its right edge are in a following change with leftShift 0).
// leftShift == 0: the pixels of `rect` are new.
struct FaceChange {
  Rect rect;
  int leftShift = 0;
  friend bool operator==(const FaceChange&, const FaceChange&) = default;
};

class FaceComposer {
 public:
  // Columns composed again at the right edge of a graph after a scroll,
  // besides the columns uncovered: the pens of a new item also touch the
  // two columns left of it (the wide pen's neighbour, the intensity core
  // pen's repeated segment). 8 leaves a margin and keeps the area even-sized.
  static constexpr int kRedrawColumns = 8;

  // Brings `face` up to date with `core` and `sheet` (the whole face on the
  // first call, after invalidate() or when `face` has another size) and
  // appends the changes, in order; nothing when nothing changed.
  //
  // With `deferScroll`, a scrolled graph area is not moved on the face: only
  // its new right-edge columns are composed, and the rest of the area is
  // left behind until refresh() asks for it. For a window that moves the
  // area in its own copy (and so asks to paint only the new edges), that
  // saves moving some 150 kB of face pixels per item.
  void compose(const ViewerCore& core, const PixelBuffer& sheet, PixelBuffer& face,
               std::vector<FaceChange>& changes, bool deferScroll = false);

  // Composes again, from `core`, every graph area left behind by a deferred
  // scroll whose lagging part meets `area`, so that the face is whole there.
  // The edge columns of the last compose are current: a window asking for
  // just those costs nothing here.
  void refresh(const ViewerCore& core, PixelBuffer& face, const Rect& area);

  // The next compose paints the whole face (a new sheet, the range option).
  void invalidate() { composed_ = false; }

 private:
  void composeIntensity(const ViewerCore& core, PixelBuffer& face, std::vector<FaceChange>& changes,
                        bool deferScroll);
  void composeAccel(const ViewerCore& core, const PixelBuffer& sheet, PixelBuffer& face,
                    std::vector<FaceChange>& changes, bool deferScroll);
  void remember(const ViewerCore& core);

  bool composed_ = false;
  // Graph areas whose face pixels lag behind a deferred scroll, and how
  // many columns at their right edge are up to date all the same (those
  // composed since).
  bool intensityBehind_ = false;
  bool bandsBehind_ = false;
  int intensityCurrentColumns_ = 0;
  int bandsCurrentColumns_ = 0;
  // The sheet rows between the bands are one colour each: the three bands
  // scroll as one area.
  bool bandsScrollAsOne_ = false;
  std::uint64_t intensityItems_ = 0;
  std::uint64_t accelBatches_ = 0;
  int captionState_ = 0;
  const AccelRange* range_ = nullptr;
};

}  // namespace trv::viewer
