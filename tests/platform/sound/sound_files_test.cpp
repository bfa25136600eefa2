// The 27 sound files that the build lays out in the runtime folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "acquisition/alerts.h"
#include "platform/alsa_sound_player.h"
#include "platform/sound/alsa_file_device.h"

namespace trv {
namespace {

TEST(SoundFiles, EveryAlertAndNoticeFileIsThereDistinctAndPlayable) {
  const test::AlsaFileDevice device;
  const std::filesystem::path base = STATION_RUNTIME_DIR;
  std::vector<std::filesystem::path> files;
  for (int k = 1; k <= kAlertClasses; ++k) {
    files.push_back(alertSoundFile(k));
    files.push_back(noticeSoundFile(k, Scale::Jma));
    files.push_back(noticeSoundFile(k, Scale::Mmi));
  }
  platform::AlsaSoundPlayer player;
  std::set<std::vector<std::int16_t>> distinct;
  for (const auto& f : files) {
    device.clearOutput();
    ASSERT_TRUE(player.play(base / f, {})) << f;
    const auto samples = device.output();
    EXPECT_GT(samples.size(), 4000u) << f << " is shorter than a fifth of a second";
    distinct.insert(samples);
  }
  EXPECT_EQ(distinct.size(), files.size()) << "every file sounds different";
}

}  // namespace
}  // namespace trv
