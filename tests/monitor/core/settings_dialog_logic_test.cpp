#include "monitor/core/settings_dialog_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace trv::monitor {
namespace {

SettingsForm formWith(std::string start, std::string stop, std::string seconds) {
  SettingsForm form = formFromSettings(MonitorSettings{}, {});
  form.startIntensity = std::move(start);
  form.stopIntensity = std::move(stop);
  form.shortestSeconds = std::move(seconds);
  return form;
}

struct SaveCase {
  const char* start;
  const char* stop;
  const char* seconds;
  double savedStart;
  double savedStop;
  int savedSeconds;
};

TEST(SettingsSave, ClampsCutsAndKeepsStopBelowStart) {
  const SaveCase cases[] = {
      {"13.7", "1", "30", 13.0, 1.0, 30},      // start above 13
      {"-5", "-9", "30", -2.9, -3.0, 30},      // both below their floors
      {"4.56", "1.27", "30", 4.5, 1.2, 30},    // cut toward zero
      {"-0.95", "-1.35", "30", -0.9, -1.3, 30},
      {"3.0", "3.0", "30", 3.0, 2.9, 30},      // stop equal to start
      {"-2.9", "0", "30", -2.9, -3.0, 30},     // stop above start
      {"20", "20", "30", 13.0, 12.9, 30},      // stop clamped, then below start
      {"0.3", "5", "5", 0.3, 0.2, 10},         // seconds below 10
      {"1.2", "1.2", "1000", 1.2, 1.1, 300},   // seconds above 300
      {" 2 ", "\t1\t", " 45 ", 2.0, 1.0, 45},  // blanks around
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " / " + c.stop + " / " + c.seconds);
    const SettingsForm form = formWith(c.start, c.stop, c.seconds);
    ASSERT_FALSE(checkForm(form));
    MonitorSettings s;
    applyForm(form, {}, s);
    EXPECT_DOUBLE_EQ(s.waveRecStaSi, c.savedStart);
    EXPECT_DOUBLE_EQ(s.waveRecStopSi, c.savedStop);
    EXPECT_EQ(s.waveRecStopSec, c.savedSeconds);
    // What the store keeps at exit (x10, truncated) is the same tenth.
    EXPECT_EQ(storeScaled(s.waveRecStaSi, 10.0), static_cast<int>(std::lround(c.savedStart * 10)));
    EXPECT_EQ(storeScaled(s.waveRecStopSi, 10.0), static_cast<int>(std::lround(c.savedStop * 10)));
  }
}

TEST(SettingsSave, StopOneTenthBelowEveryStartStoresExactly) {
  // start - 0.1 in doubles falls just below the tenth for some starts
  // (0.3 - 0.1 = 0.19999...), which truncation would store one tenth low.
  for (int tenths = -29; tenths <= 130; ++tenths) {
    const double start = clampStartIntensity(tenths / 10.0);
    const double stop = clampStopIntensity(start, start);
    EXPECT_EQ(storeScaled(stop, 10.0), tenths - 1) << start;
  }
}

TEST(SettingsSave, FieldsThatDoNotConvertStopAtTheFirstInOrder) {
  struct Case {
    SettingsForm form;
    DialogField field;
    std::string message;
  };
  SettingsForm badColor = formWith("1", "0", "30");
  badColor.colors[1] = u"#1234567";
  const Case cases[] = {
      {formWith("abc", "x", "y"), DialogField::StartIntensity, "数字を入力してください。"},
      {formWith("", "0", "30"), DialogField::StartIntensity, "数字を入力してください。"},
      {formWith("1", "1.5x", "30"), DialogField::StopIntensity, "数字を入力してください。"},
      {formWith("-0", "0", "30"), DialogField::StartIntensity, "数字を入力してください。"},  // 0 not from "0..."
      {formWith("nan", "0", "30"), DialogField::StartIntensity, "数字を入力してください。"},
      {formWith("1", "0", "2.5"), DialogField::ShortestSeconds, "整数を入力してください。"},
      {formWith("1", "0", ""), DialogField::ShortestSeconds, "整数を入力してください。"},
      {formWith("1", "0", "99999999999"), DialogField::ShortestSeconds, "整数を入力してください。"},
      {badColor, DialogField::Color2, "7 文字以内で入力してください。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form.startIntensity + " / " + c.form.stopIntensity + " / " + c.form.shortestSeconds);
    const auto failure = checkForm(c.form);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->field, c.field);
    EXPECT_EQ(failure->message, c.message);
  }
  EXPECT_FALSE(checkForm(formWith("0.0", "-3", "+12")));
  EXPECT_FALSE(checkForm(formWith("1e1", "00", "-7")));
}

TEST(SettingsSave, ColourTextsBothWays) {
  EXPECT_EQ(colorText(0xF4C39F), "#9FC3F4");
  EXPECT_EQ(colorText(0x000000), "#000000");
  EXPECT_EQ(colorText(0x6D6D6D), "#6D6D6D");
  EXPECT_EQ(colorText(0x0000FF), "#FF0000");
  for (std::uint32_t c : {0x000000u, 0xFFFFFFu, 0x123456u, 0xF4C39Fu, 0x0A0B0Cu}) {
    std::uint32_t back = 0xDEAD;
    const std::string text = colorText(c);
    applyColorText(std::u16string(text.begin(), text.end()), back);
    EXPECT_EQ(back, c) << text;
  }
  struct Case {
    std::u16string text;
    std::uint32_t result;  // from a start value of 0x112233
  };
  const Case cases[] = {
      {u"#ff0000", 0x0000FF},  // lower-case digits, pure red
      {u"ff0000", 0x112233},   // six characters: unchanged
      {u"#12345", 0x112233},   // wrong length: unchanged
      {u"x123456", 0x112233},  // no "#": unchanged
      {u"#GGGGGG", 0x000000},  // no digit at all: black
      {u"#12G456", 0x000056},  // blue 56, then green "G4" stops the number
      {u"#ABCDEF", 0xEFCDAB},
      {u"#00ff-0", static_cast<std::uint32_t>(-0xFF00)},  // a sign, as wcstol reads it
      {u"#日本語ABC", 0x0000BC},  // other scripts: reading stops at the first
  };
  for (const Case& c : cases) {
    std::uint32_t colour = 0x112233;
    applyColorText(c.text, colour);
    EXPECT_EQ(colour, c.result) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(SettingsSave, PortRadiosChecksAndColoursInOneSave) {
  const std::vector<int> ports{1, 3, 10};
  MonitorSettings s;
  SettingsForm form = formFromSettings(s, ports);
  EXPECT_EQ(form.selectedPortIndex, 0);  // port number 0 is COM1
  form.selectedPortIndex = 2;
  form.radioNumber = 1;
  form.siSel = 1;
  form.autoStart = form.minStart = form.receiveSiGal = form.receiveVelocity = true;
  form.obsWrite = form.onTop = false;
  form.colors = {u"#000000", u"#FFFFFF", u"bad"};
  applyForm(form, ports, s);
  EXPECT_EQ(s.portNumber, 9);  // COM10
  EXPECT_EQ(s.radioNumber, 1);
  EXPECT_EQ(s.siSel, 1);
  EXPECT_EQ(s.autoStart + s.minStart + s.receiveSiGal + s.receiveVelocity, 4);
  EXPECT_EQ(s.obsWrite + s.onTop, 0);
  EXPECT_EQ(s.backGround, 0u);
  EXPECT_EQ(s.staticText, 0xFFFFFFu);
  EXPECT_EQ(s.staticText2, 0x6D6D6Du);

  // Nothing selected anywhere: port, window and scale stay.
  form.selectedPortIndex = -1;
  form.radioNumber.reset();
  form.siSel.reset();
  applyForm(form, ports, s);
  EXPECT_EQ(s.portNumber, 9);
  EXPECT_EQ(s.radioNumber, 1);
  EXPECT_EQ(s.siSel, 1);
}

TEST(SettingsReset, WithAndWithoutReception) {
  MonitorSettings s;
  s.radioNumber = 1;
  s.siSel = 1;
  s.portNumber = 9;
  s.autoStart = s.minStart = s.receiveSiGal = s.receiveVelocity = 1;
  s.obsWrite = s.onTop = 0;
  s.backGround = 0x123456;
  const std::vector<int> ports{1, 3, 10};
  const SettingsForm current = formFromSettings(s, ports);

  for (bool receiving : {false, true}) {
    SCOPED_TRACE(receiving);
    const SettingsForm r = resetForm(current, receiving, true);
    EXPECT_EQ(r.startIntensity, "-0.9");
    EXPECT_EQ(r.stopIntensity, "-1.3");
    EXPECT_EQ(r.shortestSeconds, "30");
    EXPECT_EQ(r.colors[0], u"#9FC3F4");
    EXPECT_EQ(r.colors[1], u"#000000");
    EXPECT_EQ(r.colors[2], u"#6D6D6D");
    EXPECT_FALSE(r.autoStart || r.minStart || r.receiveSiGal || r.receiveVelocity);
    EXPECT_TRUE(r.obsWrite && r.onTop);
    EXPECT_EQ(r.selectedPortIndex, receiving ? 2 : 0);
    EXPECT_EQ(r.radioNumber, receiving ? 1 : 0);
    EXPECT_EQ(r.siSel, receiving ? 1 : 0);
  }
  EXPECT_EQ(resetForm(formFromSettings(s, {}), false, false).selectedPortIndex, -1);
}

TEST(SettingsPorts, SortedCappedAndSavedPortFound) {
  EXPECT_EQ(portListFrom({10, 1, 3}), (std::vector<int>{1, 3, 10}));
  EXPECT_TRUE(portListFrom({}).empty());
  std::vector<int> many;
  for (int n = 400; n >= 1; --n) many.push_back(n);
  const std::vector<int> listed = portListFrom(many);
  ASSERT_EQ(listed.size(), 255u);
  EXPECT_EQ(listed.front(), 1);
  EXPECT_EQ(listed.back(), 255);
  EXPECT_EQ(portIndexFor({1, 3, 10}, 9), 2);
  EXPECT_EQ(portIndexFor({1, 3, 10}, 1), -1);  // COM2 is not there
  EXPECT_EQ(portIndexFor({}, 0), -1);
}

TEST(LabelZones, HighlightArmAndReleaseWithAndWithoutReception) {
  LabelZoneTracker zones;
  // "1 minute" zone 281..359 x 33..47, both limits included.
  for (bool receiving : {false, true}) {
    const auto on = zones.highlight(281, 47, receiving);
    EXPECT_EQ(on[0], !receiving);
    EXPECT_EQ(std::count(on.begin(), on.end(), true), receiving ? 0 : 1);
  }
  const auto outside = zones.highlight(280, 40, false);
  EXPECT_EQ(std::count(outside.begin(), outside.end(), true), 0);
  EXPECT_TRUE(zones.highlight(464, 429, true)[9]);  // check box zones stay live

  zones.press(300, 40, false);
  EXPECT_TRUE(zones.armed(0));
  EXPECT_EQ(zones.release(359, 33, false), std::vector<int>{1014});
  EXPECT_FALSE(zones.armed(0));

  // Down in one zone, up in another: nothing.
  zones.press(300, 110, false);
  EXPECT_TRUE(zones.release(300, 140, false).empty());
  // Radio zones are dead while receiving, check boxes are not.
  zones.press(300, 240, true);
  EXPECT_TRUE(zones.release(300, 240, true).empty());
  zones.press(300, 390, true);
  EXPECT_EQ(zones.release(300, 390, true), std::vector<int>{1024});
  // Reception starts between press and release: the radio does not act.
  zones.press(400, 40, false);
  EXPECT_TRUE(zones.release(400, 40, true).empty());
}

TEST(LabelZones, FollowTheDialogScale) {
  LabelZoneTracker zones({1.5, 2.0});
  EXPECT_TRUE(zones.highlight(422, 66, false)[0]);   // 281 x 1.5 .. 359 x 1.5, 33 x 2
  EXPECT_FALSE(zones.highlight(300, 66, false)[0]);
}

}  // namespace
}  // namespace trv::monitor
