#include "monitor/app/trv_setdata.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "monitor/app/dialog_colors.h"
#include "monitor/app/dialog_units.h"
#include "monitor/app/message_box.h"
#include "monitor/app/qt_text.h"
#include "monitor/core/dialog_resources.h"
#include "monitor/core/language.h"
#include "monitor/core/window_geometry.h"

namespace trv::monitor {
namespace {

constexpr int kEdits[] = {1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033};
constexpr int kRadioLabels[] = {1034, 1035, 1036, 1037};

int fieldControl(DialogField field) {
  switch (field) {
    case DialogField::StartIntensity: return 1026;
    case DialogField::StopIntensity: return 1027;
    case DialogField::ShortestSeconds: return 1028;
    case DialogField::Color1: return 1029;
    case DialogField::Color2: return 1030;
    case DialogField::Color3: return 1031;
  }
  return 1026;
}

}  // namespace

CTrvSetdata::CTrvSetdata(SettingsDialogContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
  build();
  placeOverParent();
  timer_.setInterval(50);
  connect(&timer_, &QTimer::timeout, this, [this] { onTimer(); });
  timer_.start();
}

void CTrvSetdata::build() {
  const DialogTemplate& t = currentSettingsDialogTemplate();
  const QFont font = templateFont(t.font, CurrentLanguageRow());
  setFont(font);
  const DialogUnits units(font, t);
  zoneScale_ = units.zoneScale(t);
  zones_ = LabelZoneTracker(zoneScale_);
  setWindowTitle(qtText(t.title));
  setFixedSize(units.clientSize(t));
  applyDialogColors(*this, context_.settings->backGround, context_.settings->staticText);
  setMouseTracking(true);

  QButtonGroup* radios = nullptr;
  for (const DialogControl& c : t.controls) {
    const QRect r = c.kind == ControlKind::Static ? wholeLine(units.toPixels(c)) : units.toPixels(c);
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::DefPushButton:
      case ControlKind::PushButton: {
        auto* b = new QPushButton(qtText(c.text), this);
        b->setDefault(c.kind == ControlKind::DefPushButton);
        b->setAutoDefault(c.kind == ControlKind::DefPushButton);
        if (c.id == 1) connect(b, &QPushButton::clicked, this, &QDialog::accept);
        if (c.id == 2) connect(b, &QPushButton::clicked, this, &QDialog::reject);
        if (c.id == 1038) connect(b, &QPushButton::clicked, this, [this] { ResetAllSettings(); });
        w = b;
        break;
      }
      case ControlKind::DropDownList:
        ports_ = new QComboBox(this);
        w = ports_;
        break;
      case ControlKind::Edit: {
        auto* e = new QLineEdit(this);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (c.id >= 1029 && c.id <= 1031) e->setMaxLength(kColorTextMaxChars);
        w = e;
        break;
      }
      case ControlKind::Static: {
        auto* l = new QLabel(qtText(c.text), this);
        l->setAttribute(Qt::WA_TransparentForMouseEvents);  // the dialog hit-tests its label zones
        if (c.labelFor == -1) {
          // A group's title lies on the group's top line, as wide as its text.
          l->setAutoFillBackground(true);
          l->setGeometry(r.x(), r.y(), std::min(r.width(), l->sizeHint().width() + 2), r.height());
          l->raise();
          continue;
        }
        if (c.labelFor > 0) labels_[c.labelFor] = l;
        w = l;
        break;
      }
      case ControlKind::GroupBox: {
        auto* g = new QFrame(this);
        g->setFrameShape(QFrame::Box);
        g->setFrameShadow(QFrame::Sunken);
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setGeometry(r);
        g->lower();
        continue;
      }
      case ControlKind::RadioButton: {
        if (c.groupStart) radios = new QButtonGroup(this);
        auto* b = new QRadioButton(this);
        radios->addButton(b);
        w = b;
        break;
      }
      case ControlKind::CheckBox:
        w = new QCheckBox(this);
        break;
    }
    w->setGeometry(r);
    if (c.id != kStaticId) controls_[c.id] = w;
  }
  // The closed port list is one text line high plus its frame.
  ports_->setGeometry(ports_->geometry().x(), ports_->geometry().y(), ports_->geometry().width(),
                      std::max(ports_->sizeHint().height(), ports_->geometry().height()));
}

// Centred over the main window and wholly inside the work area, title bar
// and frame included (DialogClientOrigin). Qt's own centring keeps the
// frame's corner on the screen but then places the client there, so that
// the title bar of a dialog over a monitor near the top of the screen lay
// above it. The frame is not known before the window manager has framed the
// dialog: the main window's frame stands for it (a frameless main window: a
// title bar of the style's height).
void CTrvSetdata::placeOverParent() {
  const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
  if (main == nullptr || !main->isVisible()) return;
  const QScreen* screen = main->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QRect outerMain = main->frameGeometry();
  const QRect innerMain = main->geometry();
  FrameMargins frame{innerMain.left() - outerMain.left(), innerMain.top() - outerMain.top(),
                     outerMain.right() - innerMain.right(), outerMain.bottom() - innerMain.bottom()};
  if (frame.top <= 0) frame = {0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0};
  const auto rect = [](const QRect& r) { return PixelRect{r.x(), r.y(), r.width(), r.height()}; };
  const PixelPoint origin = DialogClientOrigin(rect(area), rect(outerMain), {width(), height()}, frame,
                                               main->devicePixelRatioF());
  setGeometry(QRect(QPoint(origin.x, origin.y), size()));
}

// A label of 14 pixels is shorter than a line of the CJK faces (17 at
// 9 points): it grows about its centre to one whole line, so that no
// ascender or descender is cut and its zone keeps its middle.
QRect CTrvSetdata::wholeLine(QRect label) const {
  const int lineHeight = fontMetrics().height();
  if (label.height() >= lineHeight) return label;
  const int grow = lineHeight - label.height();
  return label.adjusted(0, -(grow / 2), 0, grow - grow / 2);
}

QWidget* CTrvSetdata::control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}
QLineEdit* CTrvSetdata::edit(int id) const { return qobject_cast<QLineEdit*>(control(id)); }
QAbstractButton* CTrvSetdata::box(int id) const { return qobject_cast<QAbstractButton*>(control(id)); }
QLabel* CTrvSetdata::labelFor(int id) const {
  const auto it = labels_.find(id);
  return it == labels_.end() ? nullptr : it->second;
}

void CTrvSetdata::onTimer() {
  if (!firstTickDone_) firstTick();
  colorRadioLabels(context_.receptionActive());
  const QString fps = QString::number(context_.framesPerSecond());
  if (edit(1032)->text() != fps) edit(1032)->setText(fps);
  const QString gal = QString::fromStdString(context_.intensityGalText());
  if (edit(1033)->text() != gal) edit(1033)->setText(gal);
}

void CTrvSetdata::firstTick() {
  const MonitorSettings& s = *context_.settings;
  const QFont colorFont = colorFieldFont(s.langNo);
  for (int id : {1029, 1030, 1031}) edit(id)->setFont(colorFont);

  std::vector<int> found = context_.comNumbers();
  listed_ = portListFrom(std::move(found));
  ports_->clear();
  for (int n : listed_) ports_->addItem(QStringLiteral("COM%1").arg(n));

  // Labels 1034 and 1035 sit on fixed rectangles (x 303 and 397, y 35,
  // 68 x 14 at the nominal units) so that they line up with their zones.
  const auto place = [this](int id, int x) {
    labelFor(id == 1034 ? 1014 : 1015)
        ->setGeometry(wholeLine(QRect(static_cast<int>(std::lround(x * zoneScale_.x)),
                                      static_cast<int>(std::lround(35 * zoneScale_.y)),
                                      static_cast<int>(std::lround(68 * zoneScale_.x)),
                                      static_cast<int>(std::lround(14 * zoneScale_.y)))));
  };
  place(1034, 303);
  place(1035, 397);

  showForm(formFromSettings(s, listed_));
  const bool locked = context_.receptionActive();
  for (int id : {1014, 1015, 1013, 1016, 1017}) control(id)->setEnabled(!locked);
  firstTickDone_ = true;
}

void CTrvSetdata::colorRadioLabels(bool receptionActive) {
  if (radioLabelsActive_ == static_cast<int>(receptionActive)) return;
  radioLabelsActive_ = receptionActive;
  const MonitorSettings& s = *context_.settings;
  for (int id : kRadioLabels) {
    QLabel* l = labelFor(id - 20);  // 1034..1037 name the boxes 1014..1017
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, qColorOf(receptionActive ? s.staticText2 : s.staticText));
    l->setPalette(p);
  }
}

void CTrvSetdata::showForm(const SettingsForm& form) {
  ports_->setCurrentIndex(form.selectedPortIndex);
  if (form.radioNumber) box(*form.radioNumber != 0 ? 1014 : 1015)->setChecked(true);
  if (form.siSel) box(*form.siSel != 0 ? 1017 : 1016)->setChecked(true);
  edit(1026)->setText(QString::fromStdString(form.startIntensity));
  edit(1027)->setText(QString::fromStdString(form.stopIntensity));
  edit(1028)->setText(QString::fromStdString(form.shortestSeconds));
  for (int i = 0; i < 3; ++i) edit(1029 + i)->setText(QString::fromStdU16String(form.colors[static_cast<std::size_t>(i)]));
  box(1021)->setChecked(form.autoStart);
  box(1022)->setChecked(form.minStart);
  box(1039)->setChecked(form.obsWrite);
  box(1023)->setChecked(form.onTop);
  box(1024)->setChecked(form.receiveSiGal);
  box(1025)->setChecked(form.receiveVelocity);
}

SettingsForm CTrvSetdata::readForm() const {
  SettingsForm form;
  form.selectedPortIndex = ports_->currentIndex();
  if (box(1014)->isChecked()) form.radioNumber = 1;
  if (box(1015)->isChecked()) form.radioNumber = 0;
  if (box(1016)->isChecked()) form.siSel = 0;
  if (box(1017)->isChecked()) form.siSel = 1;
  form.startIntensity = edit(1026)->text().toStdString();
  form.stopIntensity = edit(1027)->text().toStdString();
  form.shortestSeconds = edit(1028)->text().toStdString();
  for (int i = 0; i < 3; ++i) form.colors[static_cast<std::size_t>(i)] = edit(1029 + i)->text().toStdU16String();
  form.autoStart = box(1021)->isChecked();
  form.minStart = box(1022)->isChecked();
  form.obsWrite = box(1039)->isChecked();
  form.onTop = box(1023)->isChecked();
  form.receiveSiGal = box(1024)->isChecked();
  form.receiveVelocity = box(1025)->isChecked();
  return form;
}

void CTrvSetdata::accept() {
  if (!firstTickDone_) firstTick();  // Enter before the first tick: the fields hold the settings
  const SettingsForm form = readForm();
  if (const auto failure = checkForm(form)) {
    // Nothing is applied: the message, then the field to correct, selected.
    ShowMessageBox(this, failure->message);
    QLineEdit* field = edit(fieldControl(failure->field));
    field->setFocus();
    field->selectAll();
    return;
  }
  applyForm(form, listed_, *context_.settings);
  context_.saved();
  timer_.stop();
  firstTickDone_ = false;
  QDialog::accept();
}

void CTrvSetdata::reject() {
  timer_.stop();
  firstTickDone_ = false;
  QDialog::reject();
}

void CTrvSetdata::ResetAllSettings() {
  showForm(resetForm(readForm(), context_.receptionActive(), !listed_.empty()));
}

void CTrvSetdata::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  const auto on = zones_.highlight(p.x(), p.y(), context_.receptionActive());
  for (std::size_t i = 0; i < on.size(); ++i) box(labelZones()[i].box)->setDown(on[i]);
  QDialog::mouseMoveEvent(event);
}

void CTrvSetdata::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint p = event->position().toPoint();
    zones_.press(p.x(), p.y(), context_.receptionActive());
  }
  QDialog::mousePressEvent(event);
}

void CTrvSetdata::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QPoint p = event->position().toPoint();
    for (int id : zones_.release(p.x(), p.y(), context_.receptionActive())) {
      QAbstractButton* b = box(id);
      if (qobject_cast<QRadioButton*>(b))
        b->setChecked(true);  // the other of its pair unchecks through the group
      else
        b->setChecked(!b->isChecked());
    }
  }
  QDialog::mouseReleaseEvent(event);
}

}  // namespace trv::monitor
