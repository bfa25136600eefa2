// The monitor's live record: the texts the main window, the settings dialog
// and the observation log show, the intensity class for the icon and the
// count of pending icon redraws.
//
// One writer (the receive thread, once per display refresh) and readers on
// the user-interface thread. The texts are handed over as one record: the
// writer replaces all fifteen under a mutex, a reader copies them under the
// same mutex; the lock is held only for that move or copy (the texts are at
// most 13 characters, so the copy does not allocate). The three numbers are
// single atomic words.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace trv {

// The fifteen texts in refresh order, with their initial contents.
struct LiveTexts {
  std::string intensityText = "-3.0";
  std::string peakXText = "0.000 gal";
  std::string peakYText = "0.000 gal";
  std::string peakZText = "0.000 gal";
  std::string pgaText = "0.000";
  std::string temperatureText = "---.-";
  std::string humidityText = "---.-";
  std::string pressureText = "----.--";
  std::string seaLevelPressureText = "----.--";
  std::string pgvText = "0.000";
  std::string intensityGalText = "0.000 gal";
  // Copies for the observation log: never replaced by a placeholder.
  std::string temperatureLog = "---.-";
  std::string humidityLog = "---.-";
  std::string pressureLog = "----.--";
  std::string seaLevelPressureLog = "----.--";

  friend bool operator==(const LiveTexts&, const LiveTexts&) = default;
};

// The four texts one observation-log line carries.
struct LogTexts {
  std::string temperature = "---.-";
  std::string humidity = "---.-";
  std::string pressure = "----.--";
  std::string seaLevelPressure = "----.--";

  friend bool operator==(const LogTexts&, const LogTexts&) = default;
};

class LiveValues {
 public:
  static constexpr int kInitialLastClass = -3;

  // Readers (any thread): a consistent copy of one refresh's texts.
  LiveTexts snapshot() const;
  LogTexts logTexts() const;

  // Writer (receive thread): replaces every text at once.
  void replaceTexts(LiveTexts texts);

  int intensityClass() const { return intensityClass_.load(std::memory_order_acquire); }
  int lastClass() const { return lastClass_.load(std::memory_order_acquire); }
  int iconRedrawCount() const { return iconRedrawCount_.load(std::memory_order_acquire); }

  // Writer: the class of the current refresh.
  void setIntensityClass(int k) { intensityClass_.store(k, std::memory_order_release); }
  // Writer: when intensityClass differs from lastClass, count one pending icon
  // redraw and remember the class. Returns true when the class changed.
  bool noteClassChange();

  // User-interface thread: takes one pending redraw if there is one (the
  // decrement happens only while the count is above 0).
  bool takeIconRedraw();
  // At each start of reception.
  void resetForStart() { iconRedrawCount_.store(0, std::memory_order_release); }

 private:
  mutable std::mutex textsMutex_;
  LiveTexts texts_;
  std::atomic<int> intensityClass_{0};
  std::atomic<int> lastClass_{kInitialLastClass};
  std::atomic<int> iconRedrawCount_{0};
};

}  // namespace trv
