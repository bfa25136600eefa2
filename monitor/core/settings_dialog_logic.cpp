/*
 * Converts between the settings dialog's texts and MonitorSettings, and hit-tests the dialog's
 * label zones. On Save, checkForm must first find every text convertible. applyForm then parses
 * the same texts again, clamps them and writes them into the settings, clamping the start
 * intensity before the stop because the stop is kept below the clamped start. formFromSettings
 * builds the form from the settings, and resetForm lays default values over a form. The tracker
 * and labelZones share the static zone table: press arms the zones under the pointer, and release
 * returns the control ids of the armed zones still under it.
 */
#include "monitor/core/settings_dialog_logic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace trv::monitor {
namespace {

// Only space and tab count as blanks, so a text starting with a newline is left as it is and then
// fails both parses.
std::string_view skipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool onlyBlanks(std::string_view text) { return skipBlanks(text).empty(); }

// One decimal, cut toward zero: 4.56 -> 4.5, -0.95 -> -0.9.
double cutToTenths(double value) { return std::trunc(value * 10.0) / 10.0; }

// Both cases of the letters count, so "#9fc3f4" and "#9FC3F4" give the same colour.
bool isHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
int hexValue(char16_t c) {
  if (c <= u'9') return c - u'0';
  if (c >= u'a') return c - u'a' + 10;
  return c - u'A' + 10;
}
bool isWideSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// wcstol(text, nullptr, 16) on a short text, as a 32-bit long.
std::int32_t hexLikeWcstol(std::u16string_view s) {
  // Leading white space and one sign are skipped. A "0x" prefix is skipped only when a hex digit
  // follows it, so "0x" alone reads as 0, stopping at the x. Digits accumulate in 64 bits; the six
  // digits applyColorText passes come to at most 0xFFFFFF.
  std::size_t i = 0;
  while (i < s.size() && isWideSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  if (i + 2 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X') && isHexDigit(s[i + 2])) i += 2;
  std::int64_t value = 0;
  for (; i < s.size() && isHexDigit(s[i]); ++i) value = value * 16 + hexValue(s[i]);
  return static_cast<std::int32_t>(negative ? -value : value);
}

constexpr std::array<LabelZone, 10> kZones{{
    {1014, {281, 33, 359, 47}, true},    // "1 minute"
    {1015, {396, 33, 454, 47}, true},    // "10 sec"
    {1016, {281, 233, 464, 249}, true},  // JMA scale
    {1017, {281, 258, 464, 274}, true},  // Mercalli scale
    {1021, {281, 105, 464, 121}, false}, // auto start
    {1022, {281, 133, 464, 149}, false}, // start minimised
    {1039, {281, 157, 464, 173}, false}, // observation log
    {1023, {281, 356, 464, 374}, false}, // always on top
    {1024, {281, 383, 464, 401}, false}, // board's acceleration
    {1025, {281, 411, 464, 429}, false}, // board's velocity
}};

}  // namespace

// "%.15g" keeps at most 15 significant digits, so a stored -0.9 is shown as "-0.9" rather than a
// 17-digit form.
std::string formatDialogDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::optional<double> parseDialogDouble(std::string_view text) {
  text = skipBlanks(text);
  const char first = text.empty() ? '\0' : text.front();
  std::string_view digits = text;
  // After this, a second sign ("+-1") is read by from_chars as a negative number.
  if (first == '+') digits.remove_prefix(1);  // strtod takes a plus sign, from_chars does not
  double value = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // With nothing parsed, the value is zero and the rest is the whole text. The zero rule below
  // then rejects it, since such a text cannot start with '0'.
  if (ec == std::errc::invalid_argument) value = 0.0;
  const std::string_view rest = ec == std::errc::invalid_argument ? digits : digits.substr(end - digits.data());
  // A zero result counts only when the trimmed text starts with '0': "0" and "0.0" pass, while
  // "-0", "+0" and "" fail.
  if (value == 0.0 && first != '0') return std::nullopt;
  // Trailing blanks are allowed and anything else fails: "1.5 " converts, "1.5x" does not. An
  // exponent out of range, such as "1e999", fails too.
  if (!onlyBlanks(rest) || ec == std::errc::result_out_of_range || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The sign is taken off by hand, so from_chars sees the magnitude. Because from_chars on long long
// would itself read a second sign, magnitude < 0 rejects texts such as "--5". "-2147483648"
// passes: its magnitude fits in long long and the negated value is INT_MIN.
std::optional<int> parseDialogInt(std::string_view text) {
  text = skipBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc{} || magnitude < 0) return std::nullopt;
  if (!onlyBlanks(text.substr(end - text.data()))) return std::nullopt;
  const long long value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(value);
}

// Example: 0x00F4C39F is printed "F4C39F". Its pairs are then taken in reverse order, giving
// "#9FC3F4".
std::string colorText(std::uint32_t colorref) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(colorref));
  // Digits 5-6 (red), 3-4 (green), 1-2 (blue) of the blue-green-red text.
  return std::string{'#', hex[4], hex[5], hex[2], hex[3], hex[0], hex[1]};
}

// The length is counted in UTF-16 units. Example: "#1A2B3C" becomes "3C2B1A", stored as 0x3C2B1A.
// "#12G456" becomes "56G412", which is read up to the G as 0x56.
void applyColorText(std::u16string_view text, std::uint32_t& colorref) {
  if (text.size() != static_cast<std::size_t>(kColorTextMaxChars) || text.front() != u'#') return;
  const std::u16string bgr{text[5], text[6], text[3], text[4], text[1], text[2]};
  colorref = static_cast<std::uint32_t>(hexLikeWcstol(bgr));
}

std::string tooManyCharsMessage(int maxChars) {
  return std::to_string(maxChars) + " 文字以内で入力してください。";
}

// Only the first failure is reported. The colour texts are checked for length only; a text of 7 or
// fewer characters that applyColorText does not take leaves its colour unchanged on Save.
std::optional<FieldFailure> checkForm(const SettingsForm& form) {
  if (!parseDialogDouble(form.startIntensity)) return FieldFailure{DialogField::StartIntensity, kMessageNotNumber};
  if (!parseDialogDouble(form.stopIntensity)) return FieldFailure{DialogField::StopIntensity, kMessageNotNumber};
  if (!parseDialogInt(form.shortestSeconds)) return FieldFailure{DialogField::ShortestSeconds, kMessageNotInteger};
  constexpr DialogField colorFields[] = {DialogField::Color1, DialogField::Color2, DialogField::Color3};
  for (std::size_t i = 0; i < 3; ++i) {
    if (form.colors[i].size() > static_cast<std::size_t>(kColorTextMaxChars))
      return FieldFailure{colorFields[i], tooManyCharsMessage(kColorTextMaxChars)};
  }
  return std::nullopt;
}

// Examples: 4.56 becomes 4.5, -5 becomes -2.9, and 13.05 becomes 13.0.
double clampStartIntensity(double value) {
  value = std::clamp(value, -2.9, 13.0);
  return cutToTenths(value);
}

// Example: with start 3.0 and stop 3.4, the stop is not below the start, so lround(30.0) - 1 = 29
// gives 2.9. The start's lower bound of -2.9 keeps the result at or above -3.0.
double clampStopIntensity(double value, double clampedStart) {
  value = cutToTenths(std::clamp(value, -3.0, 12.9));
  // In whole tenths, so that the result is the double nearest to start - 0.1
  // and is stored (x10, truncated) as exactly one tenth below the start.
  if (value >= clampedStart) value = static_cast<double>(std::lround(clampedStart * 10.0) - 1) / 10.0;
  return value;
}

int clampShortestSeconds(int value) { return std::clamp(value, 10, 300); }

// The port is stored as the COM number minus one (COM3 gives 2), which is the inverse of
// portIndexFor. An index outside the list leaves it unchanged.
void applyForm(const SettingsForm& form, const std::vector<int>& ports, MonitorSettings& settings) {
  if (form.selectedPortIndex >= 0 && form.selectedPortIndex < static_cast<int>(ports.size()))
    settings.portNumber = ports[static_cast<std::size_t>(form.selectedPortIndex)] - 1;
  if (form.radioNumber) settings.radioNumber = *form.radioNumber;
  if (form.siSel) settings.siSel = *form.siSel;
  // The start is clamped and written before the stop is parsed, because clampStopIntensity
  // compares against the stored, clamped start. The value_or fallbacks apply only if the
  // precondition was broken.
  settings.waveRecStaSi = clampStartIntensity(parseDialogDouble(form.startIntensity).value_or(settings.waveRecStaSi));
  settings.waveRecStopSi =
      clampStopIntensity(parseDialogDouble(form.stopIntensity).value_or(settings.waveRecStopSi), settings.waveRecStaSi);
  settings.waveRecStopSec = clampShortestSeconds(parseDialogInt(form.shortestSeconds).value_or(settings.waveRecStopSec));
  // Check boxes are stored as 1 or 0; formFromSettings reads any non-zero value as checked.
  settings.autoStart = form.autoStart ? 1 : 0;
  settings.minStart = form.minStart ? 1 : 0;
  settings.obsWrite = form.obsWrite ? 1 : 0;
  settings.onTop = form.onTop ? 1 : 0;
  settings.receiveSiGal = form.receiveSiGal ? 1 : 0;
  settings.receiveVelocity = form.receiveVelocity ? 1 : 0;
  applyColorText(form.colors[0], settings.backGround);
  applyColorText(form.colors[1], settings.staticText);
  applyColorText(form.colors[2], settings.staticText2);
}

namespace {
// Widens each byte to one char16_t, which is exact for the ASCII-only output of colorText.
std::u16string ascii16(std::string_view text) { return {text.begin(), text.end()}; }
}  // namespace

SettingsForm formFromSettings(const MonitorSettings& settings, const std::vector<int>& ports) {
  SettingsForm form;
  form.selectedPortIndex = portIndexFor(ports, settings.portNumber);
  // Any non-zero setting selects 1, so the built form always has both a radio choice and a scale
  // choice, never nullopt.
  form.radioNumber = settings.radioNumber != 0 ? 1 : 0;
  form.siSel = settings.siSel != 0 ? 1 : 0;
  form.startIntensity = formatDialogDouble(settings.waveRecStaSi);
  form.stopIntensity = formatDialogDouble(settings.waveRecStopSi);
  form.shortestSeconds = std::to_string(settings.waveRecStopSec);
  form.colors = {ascii16(colorText(settings.backGround)), ascii16(colorText(settings.staticText)),
                 ascii16(colorText(settings.staticText2))};
  form.autoStart = settings.autoStart != 0;
  form.minStart = settings.minStart != 0;
  form.obsWrite = settings.obsWrite != 0;
  form.onTop = settings.onTop != 0;
  form.receiveSiGal = settings.receiveSiGal != 0;
  form.receiveVelocity = settings.receiveVelocity != 0;
  return form;
}

// The form is taken by value and returned with only the reset fields replaced. With reception
// running, the port index, radio choice and scale stay as given. With no port, the port index
// stays as given even when reception is stopped.
SettingsForm resetForm(SettingsForm form, bool receptionActive, bool anyPort) {
  form.startIntensity = formatDialogDouble(-0.9);
  form.stopIntensity = formatDialogDouble(-1.3);
  form.shortestSeconds = "30";
  form.colors = {u"#9FC3F4", u"#000000", u"#6D6D6D"};
  form.autoStart = false;
  form.minStart = false;
  form.receiveSiGal = false;
  form.receiveVelocity = false;
  form.obsWrite = true;
  form.onTop = true;
  if (!receptionActive) {
    if (anyPort) form.selectedPortIndex = 0;
    form.radioNumber = 0;  // 10 seconds
    form.siSel = 0;        // JMA
  }
  return form;
}

// Sorting before truncating keeps the lowest 255 numbers. Duplicates are kept.
std::vector<int> portListFrom(std::vector<int> comNumbers) {
  std::sort(comNumbers.begin(), comNumbers.end());
  if (comNumbers.size() > static_cast<std::size_t>(kMaxListedPorts)) comNumbers.resize(kMaxListedPorts);
  return comNumbers;
}

// Looks for portNumber + 1 (setting 2 finds COM3); the result is -1 when that port is not listed.
int portIndexFor(const std::vector<int>& ports, int portNumber) {
  const auto it = std::find(ports.begin(), ports.end(), portNumber + 1);
  return it == ports.end() ? -1 : static_cast<int>(it - ports.begin());
}

const std::array<LabelZone, 10>& labelZones() { return kZones; }

// Each edge is rounded on its own. Example: right 359 at x scale 1.25 is 448.75, which rounds to
// 449.
ZoneRect scaled(const ZoneRect& r, ZoneScale s) {
  return {static_cast<int>(std::lround(r.left * s.x)), static_cast<int>(std::lround(r.top * s.y)),
          static_cast<int>(std::lround(r.right * s.x)), static_cast<int>(std::lround(r.bottom * s.y))};
}

bool LabelZoneTracker::hit(std::size_t zone, int x, int y, bool receptionActive) const {
  const LabelZone& z = kZones[zone];
  // Radio-button zones neither highlight nor arm while reception runs, matching the locked radio
  // buttons.
  if (z.radio && receptionActive) return false;
  return scaled(z.rect, scale_).contains(x, y);
}

std::array<bool, 10> LabelZoneTracker::highlight(int x, int y, bool receptionActive) const {
  std::array<bool, 10> on{};
  for (std::size_t i = 0; i < kZones.size(); ++i) on[i] = hit(i, x, y, receptionActive);
  return on;
}

// Every flag is overwritten, so a second press without a release forgets the zones armed by the
// first.
void LabelZoneTracker::press(int x, int y, bool receptionActive) {
  for (std::size_t i = 0; i < kZones.size(); ++i) armed_[i] = hit(i, x, y, receptionActive);
}

// A box is returned only if its zone was armed at press and is still hit at release. Pressing in
// one zone and releasing in another operates nothing. The flags are cleared even when nothing is
// returned.
std::vector<int> LabelZoneTracker::release(int x, int y, bool receptionActive) {
  std::vector<int> boxes;
  for (std::size_t i = 0; i < kZones.size(); ++i) {
    if (armed_[i] && hit(i, x, y, receptionActive)) boxes.push_back(kZones[i].box);
  }
  armed_ = {};
  return boxes;
}

}  // namespace trv::monitor
