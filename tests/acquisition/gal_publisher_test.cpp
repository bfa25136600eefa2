#include "acquisition/gal_publisher.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace trv {
namespace {

using Block = std::array<std::byte, gal::kBlockBytes>;

int byteAt(const Block& b, std::size_t offset) { return std::to_integer<int>(b[offset]); }

// Offsets that a publication of one kind may touch; every other byte must stay 0.
void expectZeroOutside(const Block& b, std::size_t begin, std::size_t end, const char* ctx) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i >= begin && i < end) continue;
    EXPECT_EQ(byteAt(b, i), 0) << ctx << ": byte " << i;
  }
}

TEST(GalPublisher, BatchIsPublishedAfterTheFifthSampleWithElementFiveZero) {
  Block block;
  block.fill(std::byte{0xAA});
  GalPublisher pub(block.data());
  pub.clear();
  expectZeroOutside(block, 0, 0, "after clear");

  for (int i = 0; i < 4; ++i) pub.storeSample(10 + i, i + 0.25, -(i + 0.5), i * 100.0);
  expectZeroOutside(block, 0, 0, "four samples stay in the image");

  pub.storeSample(14, 4.25, -4.5, 400.0);
  EXPECT_EQ(byteAt(block, gal::kAccelBusy), 0x00);
  EXPECT_EQ(byteAt(block, gal::kAccelNew), 0xFF);
  for (int i = 0; i < 5; ++i) {
    const auto slot = static_cast<std::size_t>(i) * 8;
    EXPECT_EQ(gal::loadDouble(block.data(), 16 + slot), i + 0.25) << "x element " << i;
    EXPECT_EQ(gal::loadDouble(block.data(), 64 + slot), -(i + 0.5)) << "y element " << i;
    EXPECT_EQ(gal::loadDouble(block.data(), 112 + slot), i * 100.0) << "z element " << i;
  }
  for (std::size_t off : {56u, 104u, 152u}) {
    for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(byteAt(block, off + k), 0) << "element 5 at " << off;
  }
  expectZeroOutside(block, 5, 160, "batch");
  for (std::size_t i = 7; i < 16; ++i) EXPECT_EQ(byteAt(block, i), 0) << "reserved byte " << i;

  // A reader takes the batch: the next batch sets the new byte again.
  gal::clearNewBit(block.data(), gal::kAccelNew);
  EXPECT_EQ(byteAt(block, gal::kAccelNew), 0xFE);
  for (int i = 15; i < 20; ++i) pub.storeSample(i, 1.0, 2.0, 3.0);
  EXPECT_EQ(byteAt(block, gal::kAccelNew), 0xFF);
  EXPECT_EQ(gal::loadDouble(block.data(), 16), 1.0);
}

TEST(GalPublisher, IntensityByteAndFlags) {
  const std::vector<std::pair<double, int>> cases = {
      {-3.0, 0}, {0.0, 30}, {4.9, 79}, {7.0, 100}, {-2.95, 0}, {0.55, 35}, {6.99, 99}};
  for (const auto& [peak, value] : cases) {
    Block block{};
    GalPublisher pub(block.data());
    pub.publishIntensity(peak);
    EXPECT_EQ(byteAt(block, gal::kIntensityBusy), 0) << "peak " << peak;
    EXPECT_EQ(byteAt(block, gal::kIntensityNew), 0xFF) << "peak " << peak;
    EXPECT_EQ(byteAt(block, gal::kIntensityValue), value) << "peak " << peak;
    expectZeroOutside(block, 0, 3, "intensity");
  }
  // A reader that opened the block first set busy 1, new 0 and value 30;
  // the next publication overwrites all three.
  Block block{};
  block[0] = std::byte{1};
  block[2] = std::byte{30};
  GalPublisher pub(block.data());
  pub.publishIntensity(1.2);
  EXPECT_EQ(byteAt(block, 0), 0);
  EXPECT_EQ(byteAt(block, 1), 0xFF);
  EXPECT_EQ(byteAt(block, 2), 42);
}

TEST(GalPublisher, EnvironmentDoublesAndFlags) {
  Block block{};
  GalPublisher pub(block.data());
  SensorReadings r;
  r.temperature = 23.4;
  r.humidity = 45.6;
  r.pressure = 1013.25;
  r.seaLevelPressure = 1020.1;
  r.accelX = 99.0;  // not part of the environment publication
  pub.publishEnvironment(r);
  EXPECT_EQ(byteAt(block, 192), 0);
  EXPECT_EQ(byteAt(block, 193), 0xFF);
  EXPECT_EQ(gal::loadDouble(block.data(), 208), 23.4);
  EXPECT_EQ(gal::loadDouble(block.data(), 216), 45.6);
  EXPECT_EQ(gal::loadDouble(block.data(), 224), 1013.25);
  EXPECT_EQ(gal::loadDouble(block.data(), 232), 1020.1);
  expectZeroOutside(block, 192, 240, "environment");
  for (std::size_t i = 194; i < 208; ++i) EXPECT_EQ(byteAt(block, i), 0) << "reserved byte " << i;
}

TEST(GalPublisher, WithoutABlockEveryPublicationIsSkipped) {
  GalPublisher pub(nullptr);
  EXPECT_FALSE(pub.hasBlock());
  pub.clear();
  for (int i = 0; i < 10; ++i) pub.storeSample(i, i, i, i);
  pub.publishIntensity(3.0);
  pub.publishEnvironment({});
  EXPECT_EQ(gal::loadDouble(pub.image().data(), 16 + 4 * 8), 9.0) << "the image still collects";
}

// The five samples of batch n all encode n: x = 5n + i, y = -x, z = x + 0.5.
void storeBatch(GalPublisher& pub, int n) {
  for (int i = 0; i < 5; ++i) {
    const double x = 5.0 * n + i;
    pub.storeSample(i, x, -x, x + 0.5);
  }
}

// The batch number of the copied samples, or -1 when they mix batches.
int batchNumber(const std::byte* batch) {
  const double first = gal::loadDouble(batch, 0);
  const int n = static_cast<int>(first / 5.0);
  for (int i = 0; i < 5; ++i) {
    const double x = 5.0 * n + i;
    const auto slot = static_cast<std::size_t>(i) * 8;
    if (gal::loadDouble(batch, slot) != x || gal::loadDouble(batch, 48 + slot) != -x ||
        gal::loadDouble(batch, 96 + slot) != x + 0.5)
      return -1;
  }
  return gal::loadDouble(batch, 40) == 0.0 ? n : -1;
}

// An anonymous shared mapping that a forked reader shares with the writer.
struct SharedBlock {
  SharedBlock() {
    void* p = mmap(nullptr, gal::kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) view = static_cast<std::byte*>(p);
  }
  ~SharedBlock() {
    if (view != nullptr) munmap(view, gal::kBlockBytes);
  }
  std::byte* view = nullptr;
};

constexpr int kBatches = 20000;

// A reader in another process. Lock-step (everyBatch): the reader follows
// the plain protocol (copy, then clear the new bit) and the writer waits for
// that clear before the next batch, so every batch must arrive, whole and in
// order. Free-running: the reader clears the new bit first, copies, and then
// checks that the writer neither started (busy) nor finished (new) a batch
// meanwhile; batches taken that way must be whole and increasing.
// Exit status: 0 good, 1 a torn or mixed batch, 2 out of order or missing,
// 3 nothing taken.
int readBatches(std::byte* block, bool everyBatch) {
  int last = -1;
  int taken = 0;
  std::byte copy[gal::kBatchBytes];
  while (last < kBatches - 1) {
    if (!gal::itemWaiting(block, gal::kAccelBusy)) continue;
    if (everyBatch) {
      std::memcpy(copy, block + gal::kBatchBegin, sizeof copy);
      gal::clearNewBit(block, gal::kAccelNew);
    } else {
      gal::clearNewBit(block, gal::kAccelNew);
      std::memcpy(copy, block + gal::kBatchBegin, sizeof copy);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (gal::loadByte(block, gal::kAccelBusy) != 0 || (gal::loadByte(block, gal::kAccelNew) & 1) != 0)
        continue;  // overwritten while copying: lost, as the protocol allows
    }
    const int n = batchNumber(copy);
    if (n < 0) return 1;
    if (n <= last || (everyBatch && n != last + 1)) return 2;
    last = n;
    ++taken;
  }
  return taken > 0 ? 0 : 3;
}

int runReaderProcess(bool everyBatch) {
  SharedBlock shared;
  if (shared.view == nullptr) return -1;
  GalPublisher pub(shared.view);
  pub.clear();
  const pid_t child = fork();
  if (child == 0) _exit(readBatches(shared.view, everyBatch));
  int status = 0;
  for (int n = 0; n < kBatches; ++n) {
    // In lock-step the writer waits until the reader has taken the previous
    // batch, unless the reader has already given up.
    for (long spin = 0; everyBatch && (gal::loadByte(shared.view, gal::kAccelNew) & 1) != 0; ++spin) {
      if (spin % 100000 == 0 && waitpid(child, &status, WNOHANG) == child)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }
    storeBatch(pub, n);
  }
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(GalPublisher, ReaderInAnotherProcessNeverSeesTheFlagBeforeTheData) {
  EXPECT_EQ(runReaderProcess(true), 0) << "lock-step: every batch, whole, in order";
  EXPECT_EQ(runReaderProcess(false), 0) << "free-running writer: taken batches whole and increasing";
}

}  // namespace
}  // namespace trv
