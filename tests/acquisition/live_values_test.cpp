/*
 * Tests LiveValues under concurrent use. A fresh object holds placeholder texts and zero counts.
 * While one thread calls replaceTexts, a reader calling snapshot and logTexts never sees fields
 * from two refreshes or an older generation. The icon redraw count stays exact while one thread
 * notes class changes and another takes redraws.
 */
#include "acquisition/live_values.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace trv {
namespace {

TEST(LiveValues, StartsWithThePlaceholderTexts) {
  const LiveValues live;
  const LiveTexts t = live.snapshot();
  EXPECT_EQ(t.intensityText, "-3.0");
  EXPECT_EQ(t.peakXText, "0.000 gal");
  EXPECT_EQ(t.pgaText, "0.000");
  EXPECT_EQ(t.temperatureText, "---.-");
  EXPECT_EQ(t.pressureText, "----.--");
  EXPECT_EQ(t.intensityGalText, "0.000 gal");
  EXPECT_EQ(live.logTexts(), (LogTexts{"---.-", "---.-", "----.--", "----.--"}));
  EXPECT_EQ(live.intensityClass(), 0);
  EXPECT_EQ(live.lastClass(), -3);
  EXPECT_EQ(live.iconRedrawCount(), 0);
}

// Every text of generation g reads "g" with a field tag, so a reader can tell
// a record mixed from two refreshes.
LiveTexts generation(int g) {
  const std::string n = std::to_string(g);
  return {n + "i", n + "x", n + "y", n + "z", n + "a", n + "t", n + "h", n + "p",
          n + "s", n + "v", n + "g", n + "T", n + "H", n + "P", n + "S"};
}

TEST(LiveValues, ReaderNeverSeesARecordMixedFromTwoRefreshes) {
  LiveValues live;
  live.replaceTexts(generation(0));
  constexpr int kRefreshes = 20000;
  std::atomic<bool> done{false};
  int mixed = 0;
  int lastSeen = 0;
  bool wentBack = false;
  std::thread reader([&] {
    while (!done.load()) {
      const LiveTexts t = live.snapshot();
      // stoi reads only the leading digits, so "123i" gives 123; the record is mixed if any field
      // differs from generation(123).
      const int g = std::stoi(t.intensityText);
      if (t != generation(g)) ++mixed;
      const LogTexts log = live.logTexts();
      // The log texts must come from one refresh: temperature equals seaLevelPressure with its
      // last letter swapped for "T", e.g. "17S" becomes "17T".
      if (log.temperature != log.seaLevelPressure.substr(0, log.seaLevelPressure.size() - 1) + "T") ++mixed;
      if (g < lastSeen) wentBack = true;
      lastSeen = g;
    }
  });
  for (int g = 1; g <= kRefreshes; ++g) live.replaceTexts(generation(g));
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_FALSE(wentBack);
  EXPECT_EQ(live.snapshot(), generation(kRefreshes));
}

TEST(LiveValues, RedrawCountStaysExactUnderConcurrentIncrementAndTake) {
  LiveValues live;
  constexpr int kChanges = 20000;
  std::atomic<bool> done{false};
  int taken = 0;
  std::thread ui([&] {
    // Takes on after done until the count is zero, so redraws noted just before done are still
    // taken.
    while (!done.load() || live.iconRedrawCount() > 0) {
      if (live.takeIconRedraw()) ++taken;
    }
  });
  for (int i = 0; i < kChanges; ++i) {
    live.setIntensityClass(i % 2);
    live.noteClassChange();
  }
  done = true;
  ui.join();
  EXPECT_EQ(taken, kChanges) << "every class change gives exactly one redraw";
  EXPECT_EQ(live.iconRedrawCount(), 0);
}

}  // namespace
}  // namespace trv
