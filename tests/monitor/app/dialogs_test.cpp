// The language and settings dialogs on Qt's offscreen platform: their first
// ticks, the language paths, the layout of template 152 in every language,
// the label zones under real mouse events, Save, Reset and the locks.
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "monitor/app/lang_dialog.h"
#include "monitor/app/trv_setdata.h"
#include "monitor/core/language.h"

namespace trv::monitor {
namespace {

struct SettingsDialogFixture : testing::Test {
  void SetUp() override {
    ApplyLanguage(1);
    ctx.settings = &settings;
    ctx.receptionActive = [this] { return receiving; };
    ctx.framesPerSecond = [] { return 100; };
    ctx.intensityGalText = [] { return std::string("1.234 gal"); };
    ctx.comNumbers = [] { return std::vector<int>{10, 1, 3}; };
    ctx.saved = [this] { ++savedCount; };
  }
  void TearDown() override { ApplyLanguage(0); }

  void click(CTrvSetdata& d, QPoint p) {
    QMouseEvent press(QEvent::MouseButtonPress, p, d.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, d.mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &release);
  }
  // A point inside the label of `box`, on the dialog's own pixels.
  QPoint onLabel(CTrvSetdata& d, int box) {
    const QRect r = d.labelFor(box)->geometry();
    return {r.left() + 4, r.center().y()};
  }

  MonitorSettings settings;
  SettingsDialogContext ctx;
  bool receiving = false;
  int savedCount = 0;
};

TEST(LanguageDialogWindow, FirstTickRetitleOkCancelAndNoSelection) {
  int langNo = 0;
  ApplyLanguage(0);
  {
    CLangDialog d(langNo, 0xF4C39F, 0);
    EXPECT_FALSE(d.initialised());
    d.tickForTest();
    ASSERT_EQ(d.languageList().count(), 5);
    EXPECT_EQ(d.languageList().itemText(4), QStringLiteral("한국어 (kor)"));
    EXPECT_EQ(d.languageList().currentIndex(), 0);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("言語選択  (Language)"));
    d.languageList().setCurrentIndex(1);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Language Select"));
    EXPECT_EQ(d.labelText(), QStringLiteral("Language Select"));
    EXPECT_EQ(CurrentUiLanguage(), 1033);
    d.reject();
    EXPECT_EQ(langNo, 0);
    EXPECT_EQ(CurrentUiLanguage(), 1041);
  }
  {
    CLangDialog d(langNo, 0xF4C39F, 0);
    d.tickForTest();
    d.languageList().setCurrentIndex(4);
    d.accept();
    EXPECT_EQ(langNo, 4);
    EXPECT_EQ(CurrentUiLanguage(), 18);
  }
  {
    langNo = -1;
    CLangDialog d(langNo, 0xF4C39F, 0);
    d.tickForTest();
    EXPECT_EQ(d.languageList().currentIndex(), -1);
    d.accept();
    EXPECT_EQ(langNo, -1);
    EXPECT_EQ(CurrentUiLanguage(), 1033);
  }
  ApplyLanguage(0);
}

// While the drop-down list is open, the highlight alone moves the title and
// the label; a list closed without choosing goes back to the selected entry.
TEST(LanguageDialogWindow, TitleFollowsTheHighlightOfTheOpenList) {
  int langNo = 0;
  ApplyLanguage(0);
  CLangDialog d(langNo, 0xF4C39F, 0);
  d.show();
  d.tickForTest();
  QComboBox& list = d.languageList();
  list.showPopup();
  QAbstractItemView* view = list.view();
  ASSERT_TRUE(view->isVisible());
  const struct {
    int highlighted;
    const char* title;
  } steps[] = {{1, "Language Select"}, {4, "언어 선택  (Language)"}, {2, "語言選擇  (Language)"}};
  for (const auto& step : steps) {
    view->setCurrentIndex(list.model()->index(step.highlighted, 0));
    EXPECT_EQ(d.windowTitle().toStdString(), step.title) << "highlight on entry " << step.highlighted;
    EXPECT_EQ(d.labelText().toStdString(), step.title) << "highlight on entry " << step.highlighted;
    EXPECT_EQ(list.currentIndex(), 0) << "the highlight is not yet a selection";
  }
  list.hidePopup();
  EXPECT_EQ(d.windowTitle().toStdString(), "言語選択  (Language)") << "closed without a choice";
  EXPECT_EQ(CurrentUiLanguage(), 1041);
  d.reject();
  ApplyLanguage(0);
}

TEST_F(SettingsDialogFixture, EveryLanguageFitsItsTextsAndPutsTheZonesOnTheLabels) {
  const char* shots = std::getenv("TRV_DIALOG_SHOTS");  // a folder for screenshots, when set
  for (int row = 0; row < kLanguageCount; ++row) {
    SCOPED_TRACE(row);
    ApplyLanguage(row);
    CTrvSetdata d(ctx);
    d.tickForTest();
    // Near the template's nominal 485 x 489 pixels (Japanese) and 485 x 489
    // (the others), never the 693 of a CJK line height.
    EXPECT_NEAR(d.width(), 485, 25) << "language row " << row;
    EXPECT_NEAR(d.height(), 489, 25) << "language row " << row;
    for (QLabel* l : d.findChildren<QLabel*>()) {
      const QFontMetrics m(l->font());
      const int needed = m.horizontalAdvance(l->text());
      EXPECT_LE(needed, l->width()) << l->text().toStdString() << " " << row;
      // The line is centred in the label (QStyle::drawItemText); its ink,
      // ascenders and descenders, must lie inside, or the label is cut.
      const QRect ink = m.tightBoundingRect(l->text());
      const int baseline = (l->height() - m.height()) / 2 + m.ascent();
      EXPECT_GE(baseline + ink.top(), 0) << "top cut: " << l->text().toStdString() << " " << row;
      EXPECT_LE(baseline + ink.bottom(), l->height() - 1) << "bottom cut: " << l->text().toStdString() << " " << row;
    }
    for (const LabelZone& zone : labelZones()) {
      const ZoneRect z = scaled(zone.rect, d.zoneScale());
      const QRect label = d.labelFor(zone.box)->geometry();
      EXPECT_TRUE(z.contains(label.left() + 2, label.center().y())) << zone.box;
      if (zone.box != 1015) {
        const QRect box = d.box(zone.box)->geometry();
        EXPECT_TRUE(z.contains(box.center().x(), box.center().y())) << zone.box;
      }
    }
    if (shots != nullptr) d.grab().save(QStringLiteral("%1/settings_%2.png").arg(shots).arg(row));
  }
}

TEST_F(SettingsDialogFixture, FirstTickPortsLiveValuesAndLabelClicks) {
  settings.portNumber = 9;  // COM10
  CTrvSetdata d(ctx);
  d.tickForTest();
  ASSERT_EQ(d.portList().count(), 3);
  EXPECT_EQ(d.portList().itemText(0), QStringLiteral("COM1"));
  EXPECT_EQ(d.portList().itemText(2), QStringLiteral("COM10"));
  EXPECT_EQ(d.portList().currentIndex(), 2);
  EXPECT_EQ(d.edit(1032)->text(), QStringLiteral("100"));
  EXPECT_EQ(d.edit(1033)->text(), QStringLiteral("1.234 gal"));
  EXPECT_EQ(d.edit(1029)->text(), QStringLiteral("#9FC3F4"));
  EXPECT_TRUE(d.box(1015)->isChecked());
  EXPECT_TRUE(d.box(1016)->isChecked());

  click(d, onLabel(d, 1014));  // the "1 minute" text checks 1014 and unchecks 1015
  EXPECT_TRUE(d.box(1014)->isChecked());
  EXPECT_FALSE(d.box(1015)->isChecked());
  click(d, onLabel(d, 1021));
  EXPECT_TRUE(d.box(1021)->isChecked());
  click(d, onLabel(d, 1021));
  EXPECT_FALSE(d.box(1021)->isChecked());

  d.edit(1026)->setText(QStringLiteral("13.7"));
  d.edit(1027)->setText(QStringLiteral("20"));
  d.edit(1028)->setText(QStringLiteral("5"));
  d.edit(1029)->setText(QStringLiteral("#ff0000"));
  d.portList().setCurrentIndex(1);
  d.accept();
  EXPECT_EQ(savedCount, 1);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_DOUBLE_EQ(settings.waveRecStaSi, 13.0);
  EXPECT_DOUBLE_EQ(settings.waveRecStopSi, 12.9);
  EXPECT_EQ(settings.waveRecStopSec, 10);
  EXPECT_EQ(settings.backGround, 0x0000FFu);
  EXPECT_EQ(settings.portNumber, 2);  // COM3
  EXPECT_EQ(settings.radioNumber, 1);
}

TEST_F(SettingsDialogFixture, ANumberThatDoesNotConvertIsShownAndNothingIsSaved) {
  CTrvSetdata d(ctx);
  d.show();
  d.tickForTest();
  d.edit(1026)->setText(QStringLiteral("2"));
  d.edit(1027)->setText(QStringLiteral("abc"));
  QString shown;
  QTimer::singleShot(50, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->accept();
    }
  });
  d.accept();
  EXPECT_EQ(shown, QStringLiteral("数字を入力してください。"));
  EXPECT_EQ(savedCount, 0);
  EXPECT_DOUBLE_EQ(settings.waveRecStaSi, -0.9);
  EXPECT_EQ(d.edit(1027)->text(), QStringLiteral("abc"));  // kept for correction
  EXPECT_TRUE(d.isVisible());
  d.reject();
}

TEST_F(SettingsDialogFixture, ReceptionLocksPortWindowAndScale) {
  receiving = true;
  settings.radioNumber = 1;
  settings.portNumber = 2;  // COM3, the second entry
  CTrvSetdata d(ctx);
  d.tickForTest();
  for (int id : {1013, 1014, 1015, 1016, 1017}) EXPECT_FALSE(d.control(id)->isEnabled()) << id;
  EXPECT_TRUE(d.box(1021)->isEnabled());
  EXPECT_EQ(d.labelFor(1016)->palette().color(QPalette::WindowText), QColor(0x6D, 0x6D, 0x6D));
  click(d, onLabel(d, 1015));
  EXPECT_TRUE(d.box(1014)->isChecked());  // the radio texts do nothing
  click(d, onLabel(d, 1024));
  EXPECT_TRUE(d.box(1024)->isChecked());  // the check boxes stay usable
  d.ResetAllSettings();
  EXPECT_TRUE(d.box(1014)->isChecked());
  EXPECT_EQ(d.portList().currentIndex(), 1);  // not the first port: kept
  EXPECT_FALSE(d.box(1024)->isChecked());
  EXPECT_EQ(d.edit(1026)->text(), QStringLiteral("-0.9"));
}

}  // namespace
}  // namespace trv::monitor

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
