// CTrvSetdata: the settings dialog (template 152 of the UI language in force
// when it opens). It edits the in-memory MonitorSettings; Save hands the
// receive thread's share to it at once (one atomic word each) and writes
// nothing to the store. The first tick of its 50 ms timer fills it; every
// tick shows the receive count and the acceleration behind the intensity.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "acquisition/monitor_settings.h"
#include "monitor/core/settings_dialog_logic.h"

namespace trv::monitor {

// What the dialog reads from the running monitor.
struct SettingsDialogContext {
  MonitorSettings* settings = nullptr;
  std::function<bool()> receptionActive = [] { return false; };
  std::function<int()> framesPerSecond = [] { return 0; };
  std::function<std::string()> intensityGalText = [] { return std::string("0.000 gal"); };
  std::function<std::vector<int>()> comNumbers = [] { return std::vector<int>{}; };  // ports present
  std::function<void()> saved = [] {};  // after Save changed *settings
};

class CTrvSetdata final : public QDialog {
 public:
  explicit CTrvSetdata(SettingsDialogContext context, QWidget* parent = nullptr);

  void accept() override;  // Save (control 1, Enter)
  void reject() override;  // Cancel (control 2, Esc, close box)
  void ResetAllSettings(); // control 1038

  // For the tests.
  void tickForTest() { onTimer(); }
  bool initialised() const { return firstTickDone_; }
  QWidget* control(int id) const;
  QLineEdit* edit(int id) const;
  QAbstractButton* box(int id) const;
  QComboBox& portList() const { return *ports_; }
  const std::vector<int>& listedPorts() const { return listed_; }
  QLabel* labelFor(int id) const;
  ZoneScale zoneScale() const { return zoneScale_; }

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRect wholeLine(QRect label) const;
  void placeOverParent();
  void build();
  void onTimer();
  void firstTick();
  SettingsForm readForm() const;
  void showForm(const SettingsForm& form);
  void colorRadioLabels(bool receptionActive);

  SettingsDialogContext context_;
  QTimer timer_;
  ZoneScale zoneScale_;
  LabelZoneTracker zones_;
  std::map<int, QWidget*> controls_;
  std::map<int, QLabel*> labels_;  // by the control they name
  QComboBox* ports_ = nullptr;
  std::vector<int> listed_;
  bool firstTickDone_ = false;
  int radioLabelsActive_ = -1;  // reception state the radio labels are coloured for
};

}  // namespace trv::monitor
