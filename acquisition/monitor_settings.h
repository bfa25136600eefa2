// The monitor's persisted configuration: 22 integers in 9 sections, with
// their defaults, plus the live copy that the receive loop reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace trv {

struct WindowRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// Default normal-position rectangle of the 422 x 248 main window, centred in
// a work area of workWidth x workHeight pixels whose origin is at 0,0.
inline WindowRect defaultMonitorRect(int workWidth, int workHeight) {
  const int w = workWidth / 2, h = workHeight / 2;
  return {w - 211, h - 124, w + 211, h + 124};
}

// The highest COM number a port can have (the ports folder's COM<n> names).
inline constexpr int kMaxComNumber = 999999;

// A stored "Port"/"Number" (zero-based) brought into 0..kMaxComNumber - 1,
// so that COM(n + 1) is always a port name and never overflows.
inline constexpr int sanePortNumber(int stored) {
  return stored < 0 ? 0 : (stored > kMaxComNumber - 1 ? kMaxComNumber - 1 : stored);
}

struct MonitorSettings {
  // "Language"
  int langNo = 0;                      // 0 jpn, 1 eng, 2 cht, 3 chs, 4 kor
  // "WinPos": normal-position rectangle of the framed window, screen pixels
  WindowRect winPos = defaultMonitorRect(0, 0);
  // "Other"
  int onTop = 1;
  // "CheckBox"
  int autoStart = 0;
  int minStart = 0;
  int obsWrite = 1;
  int receiveSiGal = 0;
  int receiveVelocity = 0;
  // "WaveRec" (doubles stored x1000 or x10, truncated toward zero)
  double waveRecStaPgv = -0.001;       // cm/s; <= 0 switches the velocity trigger off
  double waveRecStaSi = -0.9;          // intensity at which a recording starts
  double waveRecStopSi = -1.3;         // intensity at or below which it may stop
  int waveRecStopSec = 30;             // minimum length of a file, seconds
  // "Title"
  int titleView = 0;                   // 1: main window without its frame
  // "Port"
  int portNumber = 0;                  // zero-based: n opens COM(n+1)
  // "Radio"
  int radioNumber = 0;                 // 0: 10-second JMA window, else 60 s
  int siSel = 0;                       // 0: JMA scale, else MMI
  // "FormColor" (COLORREF 0x00BBGGRR)
  std::uint32_t backGround = 16040863; // 0xF4C39F, "#9FC3F4"
  std::uint32_t staticText = 0;        // "#000000"
  std::uint32_t staticText2 = 7171437; // 0x6D6D6D, "#6D6D6D"
};

// The "WaveRec" doubles are stored multiplied by 1000 (velocity) or 10
// (intensities) and truncated toward zero: 0.013 -> 13, 4.5 -> 45, -0.001 -> -1.
int storeScaled(double value, double factor);
double loadScaled(int stored, double factor);

// The settings the receive thread reads at their point of use while the
// user-interface thread may change them: one indivisible word each, one
// writer (the user-interface thread).
struct AcquisitionSettings {
  std::atomic<int> receiveSiGal{0};
  std::atomic<int> receiveVelocity{0};
  std::atomic<int> radioNumber{0};
  std::atomic<int> siSel{0};
  std::atomic<int> obsWrite{1};
  std::atomic<double> waveRecStaPgv{-0.001};
  std::atomic<double> waveRecStaSi{-0.9};
  std::atomic<double> waveRecStopSi{-1.3};
  std::atomic<int> waveRecStopSec{30};

  AcquisitionSettings() = default;
  explicit AcquisitionSettings(const MonitorSettings& s) { assign(s); }

  void assign(const MonitorSettings& s) {
    receiveSiGal.store(s.receiveSiGal, std::memory_order_relaxed);
    receiveVelocity.store(s.receiveVelocity, std::memory_order_relaxed);
    radioNumber.store(s.radioNumber, std::memory_order_relaxed);
    siSel.store(s.siSel, std::memory_order_relaxed);
    obsWrite.store(s.obsWrite, std::memory_order_relaxed);
    waveRecStaPgv.store(s.waveRecStaPgv, std::memory_order_relaxed);
    waveRecStaSi.store(s.waveRecStaSi, std::memory_order_relaxed);
    waveRecStopSi.store(s.waveRecStopSi, std::memory_order_relaxed);
    waveRecStopSec.store(s.waveRecStopSec, std::memory_order_relaxed);
  }
};

}  // namespace trv
