#include "viewer/core/face_composer.h"

#include <algorithm>

namespace trv::viewer {

namespace {

constexpr int kGraphColumns = HistoryStrip::kVisibleColumns;

// Columns the graph content moved for `items` new items; more than the graph
// is wide counts as the whole graph.
int shiftFor(std::uint64_t items) {
  const std::uint64_t columns = items * static_cast<std::uint64_t>(IntensityTrace::kColumnsPerItem);
  return static_cast<int>(std::min<std::uint64_t>(columns, kGraphColumns));
}

// Moves the pixels of `area` `shift` columns to the left within it.
void scrollLeft(PixelBuffer& face, const Rect& area, int shift) {
  copyPixels(face, area.left, area.top, area.width() - shift, area.height(), face, area.left + shift, area.top);
}

// The rightmost `columns` columns of `area`.
Rect rightEdge(const Rect& area, int columns) { return Rect{area.right - columns, area.top, area.right, area.bottom}; }

// Whether the sheet rows between the bands are one colour each across the
// graph width, as the built-in sheet draws them: then moving them sideways
// changes nothing, and the three bands scroll as one area.
bool gapsAreUniform(const PixelBuffer& face) {
  for (std::size_t band = 0; band + 1 < kBandAreas.size(); ++band) {
    for (int y = kBandAreas[band].bottom; y < kBandAreas[band + 1].top; ++y) {
      const std::uint32_t first = face.pixel(kBandsArea.left, y);
      for (int x = kBandsArea.left + 1; x < kBandsArea.right; ++x) {
        if (face.pixel(x, y) != first) return false;
      }
    }
  }
  return true;
}

}  // namespace

void FaceComposer::compose(const ViewerCore& core, const PixelBuffer& sheet, PixelBuffer& face,
                           std::vector<FaceChange>& changes, bool deferScroll) {
  if (!composed_ || face.width() != kClientWidth || face.height() != kClientHeight) {
    core.paint(sheet, face);
    // The rows between the bands come from the sheet and only a full paint
    // writes them: whether they allow one scroll is settled here.
    bandsScrollAsOne_ = gapsAreUniform(face);
    changes.push_back({kClientRepaint, 0});
    remember(core);
    composed_ = true;
    intensityBehind_ = bandsBehind_ = false;
    return;
  }
  if (core.captionState() != captionState_) {
    core.paintCaption(sheet, face);
    changes.push_back({kCaptionRepaint, 0});
  }
  composeIntensity(core, face, changes, deferScroll);
  composeAccel(core, sheet, face, changes, deferScroll);
  remember(core);
}

void FaceComposer::refresh(const ViewerCore& core, PixelBuffer& face, const Rect& area) {
  // Whether `area` meets the part of `graph` left of its `current` columns.
  const auto meetsLagging = [&area](const Rect& graph, int current) {
    const Rect r{graph.left, graph.top, graph.right - current, graph.bottom};
    return area.left < r.right && r.left < area.right && area.top < r.bottom && r.top < area.bottom;
  };
  if (intensityBehind_ && meetsLagging(kIntensityArea, intensityCurrentColumns_)) {
    core.paintIntensity(face, 0, kGraphColumns);
    intensityBehind_ = false;
  }
  if (bandsBehind_ && meetsLagging(kBandsArea, bandsCurrentColumns_)) {
    core.paintBands(face, 0, kGraphColumns);
    bandsBehind_ = false;
  }
}

void FaceComposer::composeIntensity(const ViewerCore& core, PixelBuffer& face, std::vector<FaceChange>& changes,
                                    bool deferScroll) {
  const int shift = shiftFor(core.intensityItems() - intensityItems_);
  if (shift == 0) return;
  const int fresh = std::min(shift + kRedrawColumns, kGraphColumns);
  if (fresh < kGraphColumns) {
    if (deferScroll) {
      // What was current moved on the screen but not here: only the
      // columns composed below are current now.
      intensityBehind_ = true;
      intensityCurrentColumns_ = fresh;
    } else {
      scrollLeft(face, kIntensityArea, shift);
      // The current columns moved left with the rest; the new ones join them.
      intensityCurrentColumns_ = std::min(std::max(fresh, intensityCurrentColumns_ + shift), kGraphColumns);
    }
    changes.push_back({kIntensityArea, shift});
  } else {
    intensityBehind_ = false;  // every column is new
  }
  core.paintIntensity(face, kGraphColumns - fresh, fresh);
  changes.push_back({rightEdge(kIntensityArea, fresh), 0});
}

void FaceComposer::composeAccel(const ViewerCore& core, const PixelBuffer& sheet, PixelBuffer& face,
                                std::vector<FaceChange>& changes, bool deferScroll) {
  const AccelRange* range = &accelRangeRow(core.rangeIndex());
  if (range != range_) {
    // Another scale set or band: every column looks different.
    core.paintLabels(sheet, face);
    core.paintBands(face, 0, kGraphColumns);
    bandsBehind_ = false;
    changes.push_back({kLabelRepaint, 0});
    changes.push_back({kGraphRepaint, 0});
    return;
  }
  const int shift = shiftFor(core.accelBatches() - accelBatches_);
  if (shift == 0) return;
  const int fresh = std::min(shift + kRedrawColumns, kGraphColumns);
  // One area instead of three: the window moves and repaints one rectangle
  // per item instead of three, twenty times a second.
  const bool asOne = bandsScrollAsOne_;
  if (fresh < kGraphColumns) {
    if (deferScroll) {
      bandsBehind_ = true;
      bandsCurrentColumns_ = fresh;
    } else {
      bandsCurrentColumns_ = std::min(std::max(fresh, bandsCurrentColumns_ + shift), kGraphColumns);
    }
    if (asOne) {
      if (!deferScroll) scrollLeft(face, kBandsArea, shift);
      changes.push_back({kBandsArea, shift});
    } else {
      for (const Rect& band : kBandAreas) {
        if (!deferScroll) scrollLeft(face, band, shift);
        changes.push_back({band, shift});
      }
    }
  } else {
    bandsBehind_ = false;  // every column is new
  }
  core.paintBands(face, kGraphColumns - fresh, fresh);
  if (asOne) {
    changes.push_back({rightEdge(kBandsArea, fresh), 0});
  } else {
    for (const Rect& band : kBandAreas) changes.push_back({rightEdge(band, fresh), 0});
  }
}

void FaceComposer::remember(const ViewerCore& core) {
  intensityItems_ = core.intensityItems();
  accelBatches_ = core.accelBatches();
  captionState_ = core.captionState();
  range_ = &accelRangeRow(core.rangeIndex());
}

}  // namespace trv::viewer
