// The settings dialog without widgets: number and colour conversions, Save
// with its clamps and order, Reset, the port list and the label zones. The
// Qt dialog (CTrvSetdata) only moves values between these and its controls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/monitor_settings.h"

namespace trv::monitor {

// ---- texts of the number and colour fields ------------------------------

// A double as the framework's data exchange writes it: "%.15g".
std::string formatDialogDouble(double value);
// The framework's double parse: blanks around, strtod over the rest, which
// must be used up; a result of 0 from a text that does not start with "0"
// counts as no number ("", "abc", "-0", ".5" fail; "0.0" converts). Values
// that are not finite (nan, inf) do not convert either.
std::optional<double> parseDialogDouble(std::string_view text);
// The framework's integer parse: blanks around, decimal with optional sign,
// inside the 32-bit range.
std::optional<int> parseDialogInt(std::string_view text);

// COLORREF 0x00BBGGRR as "#RRGGBB" (upper-case digits).
std::string colorText(std::uint32_t colorref);
// Save's rule: only a text of exactly 7 characters starting with "#" changes
// the colour; its digits, reordered blue-green-red, are read as the C
// library's wcstol reads base 16 (stops at the first non-digit, 0 when
// there is none). Every other text leaves `colorref` as it is.
void applyColorText(std::u16string_view text, std::uint32_t& colorref);

// ---- field conversion failures ------------------------------------------

// Maximum length of a colour text, in characters.
inline constexpr int kColorTextMaxChars = 7;

enum class DialogField { StartIntensity, StopIntensity, ShortestSeconds, Color1, Color2, Color3 };

struct FieldFailure {
  DialogField field;
  std::string message;  // the framework's Japanese text
};

inline constexpr char kMessageNotNumber[] = "数字を入力してください。";
inline constexpr char kMessageNotInteger[] = "整数を入力してください。";
std::string tooManyCharsMessage(int maxChars);  // "%1 文字以内で入力してください。"

// What the user has in the dialog when Save is pressed.
struct SettingsForm {
  int selectedPortIndex = -1;            // position in the port list, -1: none
  std::optional<int> radioNumber;        // 1014 checked: 1, 1015: 0, neither: nullopt
  std::optional<int> siSel;              // 1016 checked: 0, 1017: 1, neither: nullopt
  std::string startIntensity;            // 1026
  std::string stopIntensity;             // 1027
  std::string shortestSeconds;           // 1028
  std::array<std::u16string, 3> colors;  // 1029, 1030, 1031
  bool autoStart = false;                // 1021
  bool minStart = false;                 // 1022
  bool obsWrite = false;                 // 1039
  bool onTop = false;                    // 1023
  bool receiveSiGal = false;             // 1024
  bool receiveVelocity = false;          // 1025
};

// The first field, in the order 1026, 1027, 1028, 1029, 1030, 1031, whose
// text does not convert; nullopt when all do.
std::optional<FieldFailure> checkForm(const SettingsForm& form);

// Save, steps after a successful check: port, intensity window, scale,
// clamped start and stop intensity, shortest seconds, six check boxes,
// three colours. `ports` is the dialog's port list (COM numbers in list
// order). With no port selected "Port"/"Number" is left unchanged.
// Precondition: checkForm(form) found nothing.
void applyForm(const SettingsForm& form, const std::vector<int>& ports, MonitorSettings& settings);

// Start intensity: into [-2.9, 13], then cut to one decimal toward zero.
double clampStartIntensity(double value);
// Stop intensity: into [-3, 12.9], cut to one decimal toward zero, and
// below the (clamped) start by at least 0.1.
double clampStopIntensity(double value, double clampedStart);
// Shortest seconds: into [10, 300].
int clampShortestSeconds(int value);

// ---- Reset all settings -------------------------------------------------

// The form with the reset values laid over `current`. While reception runs
// (`receptionActive`) the port, the intensity window and the scale keep
// their current state; otherwise the first port, 10 s and JMA.
SettingsForm resetForm(SettingsForm current, bool receptionActive, bool anyPort);

// The form as the first tick fills it from the settings.
SettingsForm formFromSettings(const MonitorSettings& settings, const std::vector<int>& ports);

// ---- port list ----------------------------------------------------------

// At most this many ports are listed.
inline constexpr int kMaxListedPorts = 255;
// Ascending, at most kMaxListedPorts, the numbers as found (the caller
// gives them in any order).
std::vector<int> portListFrom(std::vector<int> comNumbers);
// The position of COM(portNumber + 1) in the list, or -1.
int portIndexFor(const std::vector<int>& ports, int portNumber);

// ---- label zones --------------------------------------------------------

struct ZoneRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // both limits included
  bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

struct LabelZone {
  int box;          // control id of the radio button or check box
  ZoneRect rect;   // at the template's nominal dialog-unit size
  bool radio;       // locked while reception runs
};

// The ten zones in the dialog's client pixels at the nominal base units.
const std::array<LabelZone, 10>& labelZones();

// Pixel scale of the dialog actually laid out against the nominal one.
struct ZoneScale {
  double x = 1.0, y = 1.0;
};
ZoneRect scaled(const ZoneRect& rect, ZoneScale scale);

// Hit-testing of the zones: highlight on move, armed on press, acted on
// release inside the same zone.
class LabelZoneTracker {
 public:
  explicit LabelZoneTracker(ZoneScale scale = {}) : scale_(scale) {}

  // Highlight state of the ten boxes (zone order) for a pointer position.
  std::array<bool, 10> highlight(int x, int y, bool receptionActive) const;
  void press(int x, int y, bool receptionActive);
  // The boxes to operate (control ids); clears every armed flag.
  std::vector<int> release(int x, int y, bool receptionActive);
  bool armed(std::size_t zone) const { return armed_[zone]; }

 private:
  bool hit(std::size_t zone, int x, int y, bool receptionActive) const;

  ZoneScale scale_;
  std::array<bool, 10> armed_{};
};

}  // namespace trv::monitor
