/*
 * Builds and refreshes the device status window: a weight or separation-sensor group, a reader
 * group with an active light and state, level and module fields, and an I/O group with six output
 * lights and five input lights. The constructor builds the three groups and then calls
 * OnInitialUpdate, which uses the configuration to choose between the weight field and the two
 * sensor values. Each OnUpdate relabels the reader group on its first call. Then, if start-up is
 * complete and the device reading is live, it writes the values, lights and notes, and widens the
 * enclosing MDI subwindow so no visible label is cut. Most widgets get a numeric object name, and
 * tests find them by that name.
 */
#include "kzv/ui/status_view.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QVBoxLayout>
#include <algorithm>

#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/mantrap/device_backends.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/kzv_doc.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper sits at global scope; the
// constructor calls it before any ":/status/" picture is loaded.
static void InitStatusResources() { Q_INIT_RESOURCE(status_view); }

namespace {

constexpr unsigned kTitleString = kzv::text_id::kStatusTitle;

// One light row: its visible label and the object names given to its on picture and its off
// picture.
struct LightRow {
  const char* label;
  int on_id;
  int off_id;
};

// In the order of IoOutput and IoInput.
constexpr LightRow kOutputRows[6] = {
    {"Innentür-Freigabe", 1139, 1130},
    {"Außentür-Freigabe", 1141, 1131},
    {"Alarmsummer", 1143, 1132},
    {"Anzeige \"Schleuse frei\" innen", 1145, 1133},
    {"Anzeige \"Außentür freigegeben\"", 1147, 1135},
    {"Stiller Alarm", 1148, 1137},
};
// Row i pairs with inputs_[i] and with the reading's inputs[i], so the order of this table must
// follow the device's input order.
constexpr LightRow kInputRows[5] = {
    {"Türstellungskontakt Außentür", 1162, 1151},
    {"Schloßstellungskontakt Außentür", 1165, 1153},
    {"Türstellungskontakt Innentür", 1167, 1156},
    {"Schloßstellungskontakt Innentür", 1177, 1175},
    {"Einlaßtaster", 1169, 1159},
};

// Object names are plain decimal numbers, so 1171 becomes "1171", the name the weight field is
// looked up by.
QString Id(int id) { return QString::number(id); }

QLabel* Label(const QString& text, int id, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(Id(id));
  return label;
}

// A sunken, right-aligned read-only field at least 48 px wide; text fields such as state and level
// override the alignment and width afterwards.
QLabel* Value(int id, QWidget* parent) {
  auto* value = new QLabel(parent);
  value->setObjectName(Id(id));
  value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  value->setMinimumWidth(48);
  value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return value;
}

// Both pictures of a light in one cell of `grid`.
CStatusLight MakeLight(QGridLayout* grid, int row, int col, const QString& on_picture, const QString& off_picture,
                       int on_id, int off_id, QWidget* parent) {
  // Both pictures go into the same grid cell and overlap, and Show(false) leaves only the off
  // picture visible, so every light starts unlit.
  CStatusLight light;
  light.on = new QLabel(parent);
  light.on->setObjectName(Id(on_id));
  light.on->setPixmap(QPixmap(on_picture));
  light.off = new QLabel(parent);
  light.off->setObjectName(Id(off_id));
  light.off->setPixmap(QPixmap(off_picture));
  grid->addWidget(light.on, row, col);
  grid->addWidget(light.off, row, col);
  light.Show(false);
  return light;
}

}  // namespace

void CStatusLight::Show(bool lit) {
  on->setVisible(lit);
  off->setVisible(!lit);
}

// Uses isHidden rather than isVisible, so the result reflects the last Show call even while the
// window or a parent is hidden.
bool CStatusLight::lit() const { return !on->isHidden(); }

// row indexes unconfirmed_, which has six entries, so valid rows are 0 to 5.
QString CStatusView::output_note(int row) const { return unconfirmed_[static_cast<size_t>(row)]->text(); }

QString CStatusView::inputs_note() const { return inputs_not_current_->text(); }

// The groups must exist before OnInitialUpdate, because it sets the title and visibility of the
// weight group's widgets.
CStatusView::CStatusView(CFrameHost& app, CKZVDoc& doc, QWidget* parent) : QWidget(parent), app_(app) {
  InitStatusResources();
  setObjectName(QStringLiteral("134"));
  auto* top = new QVBoxLayout(this);
  auto* upper = new QHBoxLayout;
  upper->addWidget(BuildWeightGroup());
  // Stretch 1 gives the reader group all spare width; the weight group keeps its preferred size.
  upper->addWidget(BuildReaderGroup(), 1);
  top->addLayout(upper);
  top->addWidget(BuildIoGroup(), 1);
  OnInitialUpdate(doc);
}

QGroupBox* CStatusView::BuildWeightGroup() {
  weight_group_ = new QGroupBox(QStringLiteral("Waage"), this);
  weight_group_->setObjectName(Id(1259));
  auto* wg = new QGridLayout(weight_group_);
  weight_label_ = Label(QStringLiteral("Gewicht:"), 1260, weight_group_);
  weight_ = Value(1171, weight_group_);
  weight_unit_ = Label(QStringLiteral("kg"), 1261, weight_group_);
  value1_label_ = Label(QStringLiteral("Messwert 1:"), 1262, weight_group_);
  value1_ = Value(1172, weight_group_);
  value2_label_ = Label(QStringLiteral("Messwert 2:"), 1263, weight_group_);
  value2_ = Value(1173, weight_group_);
  wg->addWidget(weight_label_, 0, 0);
  wg->addWidget(weight_, 0, 1);
  wg->addWidget(weight_unit_, 0, 2);
  wg->addWidget(value1_label_, 1, 0);
  wg->addWidget(value1_, 1, 1);
  wg->addWidget(value2_label_, 2, 0);
  wg->addWidget(value2_, 2, 1);
  wg->setRowStretch(3, 1);
  return weight_group_;
}

QGroupBox* CStatusView::BuildReaderGroup() {
  reader_group_ = new QGroupBox(QStringLiteral("Orvantik"), this);
  reader_group_->setObjectName(Id(1189));
  auto* rg = new QGridLayout(reader_group_);
  auto* active_box = new QGroupBox(QStringLiteral("Aktiv"), reader_group_);
  active_box->setObjectName(QStringLiteral("Aktiv"));
  auto* ag = new QGridLayout(active_box);
  reader_light_ = MakeLight(ag, 0, 0, QStringLiteral(":/status/reader_on.png"),
                            QStringLiteral(":/status/reader_off.png"), 1181, 1179, active_box);
  ag->setAlignment(Qt::AlignCenter);
  // The active light spans rows 0 and 1, so it stands beside both the state field and the level
  // field.
  rg->addWidget(active_box, 0, 0, 2, 1);
  state_label_ = Label(QStringLiteral("Enrollment Status:"), 1190, reader_group_);
  state_ = Value(1174, reader_group_);
  state_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  state_->setMinimumWidth(90);
  level_label_ = Label(QStringLiteral("Verifizierungs-Status:"), 1191, reader_group_);
  level_ = Value(1184, reader_group_);
  level_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  level_->setMinimumWidth(90);
  rg->addWidget(state_label_, 0, 1);
  rg->addWidget(state_, 0, 2);
  rg->addWidget(level_label_, 1, 1);
  rg->addWidget(level_, 1, 2);
  // Which plug-in runs as the reader module: shown for that reader only.
  module_label_ = new QLabel(QStringLiteral("Modul:"), reader_group_);
  module_label_->setObjectName(QStringLiteral("ModulLabel"));
  // Made like a value field but renamed "Modul" instead of keeping the number 0; it and its label
  // stay hidden until Relabel shows them.
  module_ = Value(0, reader_group_);
  module_->setObjectName(QStringLiteral("Modul"));
  module_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  rg->addWidget(module_label_, 2, 1);
  rg->addWidget(module_, 2, 2);
  module_label_->setVisible(false);
  module_->setVisible(false);
  rg->setColumnStretch(2, 1);
  return reader_group_;
}

QGroupBox* CStatusView::BuildIoGroup() {
  auto* io = new QGroupBox(QStringLiteral("I/O"), this);
  io->setObjectName(QStringLiteral("IO"));
  auto* io_layout = new QHBoxLayout(io);
  auto* out_group = new QGroupBox(QStringLiteral("Ausgänge"), io);
  out_group->setObjectName(QStringLiteral("Ausgaenge"));
  auto* og = new QGridLayout(out_group);
  og->setVerticalSpacing(2);
  // Index i ties kOutputRows[i], outputs_[i], unconfirmed_[i] and the reading's outputs[i]
  // together.
  for (int i = 0; i < 6; ++i) {
    outputs_[static_cast<size_t>(i)] =
        MakeLight(og, i, 0, QStringLiteral(":/status/144.png"), QStringLiteral(":/status/146.png"),
                  kOutputRows[i].on_id, kOutputRows[i].off_id, out_group);
    og->addWidget(new QLabel(QString::fromUtf8(kOutputRows[i].label), out_group), i, 1);
    auto* note = new QLabel(out_group);
    // Notes are named Unbestaetigt0 to Unbestaetigt5 and stay hidden until ShowOutput reports an
    // unconfirmed switch.
    note->setObjectName(QStringLiteral("Unbestaetigt%1").arg(i));
    note->setVisible(false);
    og->addWidget(note, i, 2);
    unconfirmed_[static_cast<size_t>(i)] = note;
  }
  // The note stands right beside its label.
  og->setColumnStretch(2, 1);
  io_layout->addWidget(out_group);
  auto* in_group = new QGroupBox(QStringLiteral("Eingänge"), io);
  in_group->setObjectName(QStringLiteral("Eingaenge"));
  auto* ig = new QGridLayout(in_group);
  ig->setVerticalSpacing(2);
  for (int i = 0; i < 5; ++i) {
    inputs_[static_cast<size_t>(i)] =
        MakeLight(ig, i, 0, QStringLiteral(":/status/143.png"), QStringLiteral(":/status/145.png"), kInputRows[i].on_id,
                  kInputRows[i].off_id, in_group);
    ig->addWidget(new QLabel(QString::fromUtf8(kInputRows[i].label), in_group), i, 1);
  }
  inputs_not_current_ = new QLabel(in_group);
  inputs_not_current_->setObjectName(QStringLiteral("EingaengeNichtAktuell"));
  inputs_not_current_->setVisible(false);
  // The not-current note spans the light and label columns in row 5, under the five inputs; the
  // stretch on row 6 keeps the rows packed at the top.
  ig->addWidget(inputs_not_current_, 5, 0, 1, 2);
  ig->setRowStretch(6, 1);
  ig->setColumnStretch(1, 1);
  io_layout->addWidget(in_group);
  return io;
}

CStatusView::~CStatusView() = default;

// Only the fields shown for the current mode are written later by OnUpdate: the weight in scale
// mode, the two values in sensor mode.
void CStatusView::OnInitialUpdate(CKZVDoc& doc) {
  doc.SetTitle(QString::fromStdString(kzv::LoadStringId(kTitleString)));
  const bool sensor = app_.config().separation_by_sensor;
  weight_group_->setTitle(sensor ? QStringLiteral("Sensor-Vereinzelung") : QStringLiteral("Waage"));
  weight_label_->setVisible(!sensor);
  weight_->setVisible(!sensor);
  weight_unit_->setVisible(!sensor);
  value1_label_->setVisible(sensor);
  value1_->setVisible(sensor);
  value2_label_->setVisible(sensor);
  value2_->setVisible(sensor);
}

// Only the module reader gets a new title and the module row. The identification unit and
// fingerprint module get only the title. Any other kind returns before the labels are renamed and
// keeps "Enrollment Status:" and "Verifizierungs-Status:".
void CStatusView::Relabel() {
  switch (app_.config().reader_kind) {
    case kzv::ReaderKind::kReaderModule:
      reader_group_->setTitle(QStringLiteral("Ravelok"));
      module_label_->setVisible(true);
      module_->setVisible(true);
      break;
    case kzv::ReaderKind::kIdentificationUnit:
    case kzv::ReaderKind::kFingerprintModule:
      reader_group_->setTitle(QStringLiteral("Belvarion"));
      break;
    default:
      return;
  }
  state_label_->setText(QStringLiteral("Status:"));
  level_label_->setText(QStringLiteral("Level:"));
}

void CStatusView::OnUpdate() {
  // The flag is cleared on the first call even when start-up is not complete, so Relabel runs
  // exactly once and reads the reader kind from the configuration at that moment.
  if (first_refresh_) {
    Relabel();
    first_refresh_ = false;
  }
  // Both early returns leave every field and light as the last live reading left them.
  if (!app_.StartupComplete()) return;
  const kzv::KzvConfig& config = app_.config();
  const kzv::DeviceStatusReading r = app_.devices().ReadStatus(config);
  if (!r.live) return;
  if (config.separation_by_sensor) {
    value1_->setText(QString::number(r.sensor_value1));
    value2_->setText(QString::number(r.sensor_value2));
  } else {
    weight_->setText(QString::number(r.weight));
  }
  state_->setText(QString::fromStdString(r.reader_state));
  level_->setText(QString::fromStdString(r.reader_level));
  module_->setText(QString::fromStdString(r.reader_module));
  reader_light_.Show(r.reader_active);
  // Each output passes both its state and its unconfirmed flag, so the light and its note change
  // together.
  for (size_t i = 0; i < outputs_.size(); ++i) ShowOutput(i, r.outputs[i], r.outputs_unconfirmed[i]);
  for (size_t i = 0; i < inputs_.size(); ++i) inputs_[i].Show(r.inputs[i]);
  ShowInputsCurrent(r.inputs_current);
  GrowToFit();
}

void CStatusView::ShowInputsCurrent(bool current) {
  // The lights keep what the device last reported; a door opened since
  // would not show, so the window says that they may be old.
  inputs_not_current_->setText(current ? QString()
                                       : QString::fromStdString(kzv::LoadStringId(kzv::text_id::kInputsNotCurrent)));
  inputs_not_current_->setVisible(!current);
}

void CStatusView::ShowOutput(size_t row, bool on, bool unconfirmed) {
  // An off the hardware has not confirmed may not have reached it: the
  // output counts as on, as it does for the mantrap, and says why.
  outputs_[row].Show(on || unconfirmed);
  // The note text depends on the state the device reports. With on false and unconfirmed true, the
  // light is lit and the off-unconfirmed text is shown. When unconfirmed is false, the note is
  // emptied and hidden.
  const unsigned note = on ? kzv::text_id::kOutputOnUnconfirmed : kzv::text_id::kOutputOffUnconfirmed;
  unconfirmed_[row]->setText(unconfirmed ? QString::fromStdString(kzv::LoadStringId(note)) : QString());
  unconfirmed_[row]->setVisible(unconfirmed);
}

void CStatusView::GrowToFit() {
  // The module's description arrives once start-up has opened the module,
  // often after the window has taken its size: it must not be cut.
  QWidget* window = this;
  // Walks up the parents to the nearest QMdiSubWindow; if there is none, the view itself is
  // resized.
  for (QWidget* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (qobject_cast<QMdiSubWindow*>(w) != nullptr) {
      window = w;
      break;
    }
  }
  // So does a note beside an output or the inputs; one just shown gets its
  // place in the layout first, and may take it from the labels beside it.
  if (layout() != nullptr) layout()->activate();
  // grow is the largest shortfall found. Example: a minimum hint of 400 against a width of 380
  // gives 20, and a visible label with a hint of 150 at a width of 120 gives 30, so the window
  // grows by 30.
  int grow = minimumSizeHint().width() - width();
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (label->isVisible()) grow = std::max(grow, label->sizeHint().width() - label->width());
  }
  // Only the width grows and the height stays as it is; a zero or negative grow means everything
  // already fits, so the window is left alone.
  if (grow > 0) window->resize(window->width() + grow, window->height());
}
