/*
 * Implements the cashier form: a list of the stored cashiers, their fields and, depending on the
 * configured reader kind, enrolment either per finger on a hands picture or through a reader
 * module. Button and menu commands run through Guarded, so a thrown std::exception is logged and
 * shown instead of leaving the slot. The form shares one cashier record set with its context; the
 * set's current row is what UpdateData(false) shows and what WriteRecord edits, so handlers
 * position it with FindByID or a requery first. A save runs SaveRecord, UpdateData(true),
 * ExchangeSave, TakeFields, RecordRefused, WriteRecord and ShowSavedRecord in that order, while
 * mode_, new_record_, list_index_, id_changed_ and duplicate_hit_ carry the edit state between
 * handlers. OnInitialUpdate has to run first, because it sets the filter and sort and opens the
 * set.
 */
#include "kzv/ui/kassierer_view.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/database/zutrittszeiten_set.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/readers/finger_record.h"
#include "kzv/readers/scanner.h"
#include "kzv/ui/access_time_dialog.h"
#include "kzv/ui/wait_cursor.h"
#include "platform/dao_criteria.h"
#include "platform/paths.h"

namespace {

using kzv::dao::Field;
using kzv::dao::RightTrim;

// The caption of every prompt this form shows.
constexpr const char* kCaption = "KZV";
// OnNew puts this into the valid-to field of a new cashier; CheckDate accepts it because its year
// lies inside 1998 to 2037.
constexpr const char* kDefaultValidTo = "31.12.2029";
// Also the name edit's maximum length and the basis of the list's minimum width; TakeFields cuts
// the name to the same 20 characters with a literal.
constexpr int kNameChars = 20;  // the width of the Name column

namespace text_id = kzv::text_id;

// The framework's texts for a number field it cannot take.
constexpr const char* kNotANumber = "Geben Sie eine ganze Zahl ein.";
// Shown by TakeNumber for a number outside its range: for the ID, RangeText(10, 99) asks for a
// whole number between 10 and 99.
std::string RangeText(int low, int high) {
  return "Geben Sie eine ganze Zahl zwischen " + std::to_string(low) + " und " + std::to_string(high) + " ein.";
}
// Names end up in the finger-record file and the archive logs (";") and in
// the export file ("|", "%"); a name holding one would break those lines.
constexpr const char* kBadNameCharacters = ";|%";
// Also covers control characters, which RecordRefused finds as bytes below 0x20.
constexpr const char* kBadNameText =
    "Der Name darf die Zeichen \";\", \"|\" und \"%\" sowie Steuerzeichen nicht enthalten.";

// A whole number as the framework's number fields take it: blanks around,
// an optional sign, digits.
bool ParseInt(const QString& text, int* out) {
  // Trimmed first, so " -42 " gives s = "-42", a negative sign, v = 42 and *out = -42; a lone sign
  // fails at the size test, and on any failure *out is left untouched.
  std::string s = text.trimmed().toStdString();
  if (s.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    v = v * 10 + (s[i] - '0');
    // Tested after every digit, so v never grows past INT_MAX plus one step and the long long
    // cannot overflow.
    if (v > INT_MAX) return false;
  }
  *out = static_cast<int>(negative ? -v : v);
  return true;
}

// Only called once CheckDate has accepted the text, so sscanf finds all three numbers; the month
// is made zero-based and the year counted from 1900 as std::tm wants.
std::time_t ParseDate(const std::string& text) {
  std::tm t{};
  std::sscanf(text.c_str(), "%d.%d.%d", &t.tm_mday, &t.tm_mon, &t.tm_year);
  t.tm_mon -= 1;
  t.tm_year -= 1900;
  // Lets mktime decide on daylight saving itself, so both dates of a comparison are converted the
  // same way.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// autoDefault is off so that a focused button never becomes the default; Enter is handled by
// eventFilter, and only the save button is made default explicitly.
QPushButton* Button(QWidget* parent, const char* name, const char* text) {
  auto* b = new QPushButton(QString::fromUtf8(text), parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// Every field starts read-only through ShowReadOnly; SetMode opens the fields the current mode
// allows.
QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  kzv::ShowReadOnly(e, true);
  return e;
}

using kzv::ShowReadOnly;
using kzv::WaitCursor;

}  // namespace

// --- finger numbering --------------------------------------------------------

void FingerOfIndex(int index, int* hand, int* finger) {
  // Left hand counts down from the little finger: index 0 gives hand 1, finger 5 and index 4 gives
  // hand 1, finger 1; the right hand counts up, so index 5 gives hand 2, finger 1 and index 9
  // gives hand 2, finger 5.
  if (index < 5) {
    *hand = 1;
    *finger = 5 - (index % 5);
  } else {
    *hand = 2;
    *finger = (index % 5) + 1;
  }
}

// The inverse of FingerOfIndex: (1, 5) gives 0, (1, 1) gives 4, (2, 1) gives 5, (2, 5) gives 9. A
// finger outside 1 to 5 gives 0, and any hand other than 1 is treated as the right one.
int FingerIndexOf(int hand, int finger) {
  if (finger < 1 || finger > 5) return 0;
  return hand == 1 ? 5 - finger : 4 + finger;
}

// A letter for the hand and a letter for the finger, taken from the table by finger number: hand
// 2, finger 3 gives "R" and the table's third letter, "RM". ShowFingers compares this text with
// the stored alarm finger; an unknown hand or finger just leaves its letter out.
std::string FingerLabel(int hand, int finger) {
  std::string label;
  if (hand == 1) label += 'L';
  if (hand == 2) label += 'R';
  static const char kFingers[] = "TIMRL";
  if (finger >= 1 && finger <= 5) label += kFingers[finger - 1];
  return label;
}

// Only the set pointers and the configured values are filled in here; the optional callbacks stay
// unset, and every use below tests a callback before calling it.
KassiererViewContext KassiererViewContext::FromApp(CKZVApp& app, kzv::db::CKassiererSet& kassierer,
                                                   kzv::db::CZutrittszeitenSet& zutritt) {
  KassiererViewContext c;
  c.app = &app;
  c.kassierer = &kassierer;
  c.zutritt = &zutritt;
  c.reader_kind = app.config().reader_kind;
  c.enrollment_station = app.config().enrollment_station;
  c.uses_sensor = app.config().separation_by_sensor;
  c.finger_data_path = kzv::ResolvePath(app.working_dir(), finger_record_file::kRelativePath);
  return c;
}

// The lambdas hold the reader by reference, so the reader has to live as long as this context and
// any view built from it.
void KassiererViewContext::UseModuleReader(CModuleReader& reader) {
  module_delete_person = [&reader](const std::string& person) { reader.DeletePerson(person); };
  module_enroll = [&reader](const std::string& person) { return reader.Enroll(person); };
  module_abort = [&reader] { return reader.Abort(); };
}

// --- construction ------------------------------------------------------------

CKassiererView::CKassiererView(const KassiererViewContext& context, QWidget* parent)
    : QScrollArea(parent), ctx_(context) {
  setObjectName("d131");
  BuildControls();
}

// The set is closed only when the control thread does not hold the cashiers; a failure to close is
// swallowed because a destructor must not throw.
CKassiererView::~CKassiererView() {
  if (ctx_.clear_window_open) ctx_.clear_window_open();
  bool held = ctx_.control_thread_holds_cashiers && ctx_.control_thread_holds_cashiers();
  if (ctx_.kassierer && !held) {
    try {
      if (ctx_.kassierer->IsOpen()) ctx_.kassierer->Close();
    } catch (const std::exception&) {
      // Going away; the set is opened again by whoever needs it next.
    }
  }
}

// The three columns are built first because ConnectCommands connects the widgets they create, so
// it has to come last.
void CKassiererView::BuildControls() {
  form_ = new QWidget;
  form_->setObjectName("form131");
  auto* top = new QHBoxLayout(form_);
  top->addLayout(BuildListColumn());
  top->addLayout(BuildFieldColumn());
  top->addLayout(BuildFingerColumn());
  setWidget(form_);
  setWidgetResizable(true);
  BuildRecordActions();
  ConnectCommands();
}

// Left: the list and the record commands.
QLayout* CKassiererView::BuildListColumn() {
  auto* left = new QVBoxLayout;
  list_ = new QListWidget(form_);
  list_->setObjectName("c1122");
  {
    // Wide enough for a five-digit number, its tab and a full-length name.
    const QFontMetrics fm = list_->fontMetrics();
    // A five-digit ID, its tab and kNameChars wide letters, measured with tab expansion, give the
    // widest entry FillList can produce.
    const QString widest = QStringLiteral("99999\t") + QString(kNameChars, QLatin1Char('n'));
    const int text = fm.boundingRect(QRect(0, 0, 2000, 100), Qt::TextExpandTabs, widest).width();
    const int scroll_bar = list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    // Text width plus the scroll bar, both frame edges and four average characters of slack.
    list_->setMinimumWidth(text + scroll_bar + 2 * list_->frameWidth() + 4 * fm.averageCharWidth());
  }
  left->addWidget(list_);
  auto* commands = new QGridLayout;
  new_button_ = Button(form_, "c1109", "&Neu");
  change_button_ = Button(form_, "c1112", "Än&dern");
  save_button_ = Button(form_, "c1107", "&Speichern");
  // The one default button; Enter in a field presses it through eventFilter while it is enabled.
  save_button_->setDefault(true);
  delete_button_ = Button(form_, "c1110", "&Löschen");
  commands->addWidget(new_button_, 0, 0);
  commands->addWidget(change_button_, 0, 1);
  commands->addWidget(save_button_, 1, 0);
  commands->addWidget(delete_button_, 1, 1);
  left->addLayout(commands);
  // Door and close buttons exist on both sides; ArrangeForReader shows the pair that fits the
  // reader kind.
  door_left_ = Button(form_, "c1123", "Außen&tür öffnen");
  close_left_ = Button(form_, "c1186", "S&chließen");
  left->addWidget(door_left_);
  left->addWidget(close_left_);
  return left;
}

// Middle: the fields, the access times and the reader module's enrolment.
QLayout* CKassiererView::BuildFieldColumn() {
  auto* middle = new QVBoxLayout;
  middle->addLayout(BuildFields());
  times_button_ = Button(form_, "c1108", "&Zutrittszeiten...");
  middle->addWidget(times_button_);

  // Enrolment through the reader module; ArrangeForReader hides this group for every other reader
  // kind.
  auto* module_box = new QGroupBox("Erfassen", form_);
  module_group_ = module_box;
  module_box->setObjectName("c1192");
  auto* module_layout = new QHBoxLayout(module_box);
  module_first_ = Button(module_box, "c1115", "1. &Finger");
  module_second_ = Button(module_box, "c1118", "2. F&inger");
  module_abort_ = Button(module_box, "c1121", "&Abbruch");
  module_layout->addWidget(module_first_);
  module_layout->addWidget(module_second_);
  module_layout->addWidget(module_abort_);
  middle->addWidget(module_box);
  middle->addStretch();
  return middle;
}

QLayout* CKassiererView::BuildFields() {
  auto* fields = new QGridLayout;
  id_edit_ = Edit(form_, "c1104");
  name_edit_ = Edit(form_, "c1111");
  name_edit_->setMaxLength(kNameChars);
  // A full-length name shows whole.
  name_edit_->setMinimumWidth(name_edit_->fontMetrics().averageCharWidth() * (kNameChars + 3));
  weight_edit_ = Edit(form_, "c1120");
  measurement2_edit_ = Edit(form_, "c1125");
  valid_from_edit_ = Edit(form_, "c1113");
  valid_to_edit_ = Edit(form_, "c1114");
  weight_label_ = new QLabel("Gewicht:", form_);
  weight_label_->setObjectName("c1265");
  measurement2_label_ = new QLabel("Messwert 2:", form_);
  measurement2_label_->setObjectName("c1266");
  locked_check_ = new QCheckBox("gesperrt:", form_);
  locked_check_->setObjectName("c1117");
  fingers_check_ = new QCheckBox(form_);
  fingers_check_->setObjectName("c1116");
  fingers_label_ = new QLabel(QString::fromUtf8("Finger erfaßt:"), form_);
  fingers_label_->setObjectName("c1239");
  one_finger_check_ = new QCheckBox(form_);
  one_finger_check_->setObjectName("c1185");
  one_finger_label_ = new QLabel("Nur 1 Finger erfassen:", form_);
  one_finger_label_->setObjectName("c1240");
  // The locked box carries its own text, so its row has no label in column 0.
  int row = 0;
  fields->addWidget(new QLabel("ID:", form_), row, 0);
  fields->addWidget(id_edit_, row++, 1);
  fields->addWidget(new QLabel("Kassierer:", form_), row, 0);
  fields->addWidget(name_edit_, row++, 1);
  fields->addWidget(weight_label_, row, 0);
  fields->addWidget(weight_edit_, row++, 1);
  fields->addWidget(measurement2_label_, row, 0);
  fields->addWidget(measurement2_edit_, row++, 1);
  fields->addWidget(new QLabel(QString::fromUtf8("Gültig von:"), form_), row, 0);
  fields->addWidget(valid_from_edit_, row++, 1);
  fields->addWidget(new QLabel(QString::fromUtf8("Gültig bis:"), form_), row, 0);
  fields->addWidget(valid_to_edit_, row++, 1);
  fields->addWidget(locked_check_, row++, 1);
  fields->addWidget(fingers_label_, row, 0);
  fields->addWidget(fingers_check_, row++, 1);
  fields->addWidget(one_finger_label_, row, 0);
  fields->addWidget(one_finger_check_, row++, 1);
  return fields;
}

// Right: the per-finger enrolment on the picture of both hands.
QLayout* CKassiererView::BuildFingerColumn() {
  auto* right = new QVBoxLayout;
  auto* finger_box = new QGroupBox("Fingererfassung", form_);
  finger_group_ = finger_box;
  finger_box->setObjectName("c1238");
  auto* finger_layout = new QGridLayout(finger_box);
  // The radio buttons and marks sit on the fingers of the picture, so the
  // marks never shift the buttons below. The optical board enrols at the
  // mantrap, so its form has no enrolment group; the picture and its finger
  // buttons stay for "Alarmfinger erfassen" and stand on their own there.
  const bool optical = ctx_.reader_kind == kzv::ReaderKind::kOpticalBoard;
  // On the optical board the finger box is hidden by ArrangeForReader, so the picture is parented
  // to the form and placed in the column directly to stay visible.
  hands_ = new kzv::HandsPicture(optical ? form_ : finger_box);
  if (optical) {
    right->addWidget(hands_);
  } else {
    finger_layout->addWidget(hands_, 0, 0, 1, 10);
  }
  // The button ids equal the picture's finger indices 0 to 9, so checkedId() is the index that
  // TakeFields stores in m_selected_finger.
  finger_radios_ = new QButtonGroup(this);
  for (int i = 0; i < 10; ++i) {
    finger_radios_->addButton(hands_->radio(i), i);
    enrolled_markers_[i] = hands_->enrolled_marker(i);
    alarm_markers_[i] = hands_->alarm_marker(i);
  }
  auto* legend = new QLabel(QString::fromUtf8("<span style=\"color:#1f6b1f\">●</span> erfasst &nbsp; "
                                              "<span style=\"color:#a00000\"><b>A</b></span> Alarmfinger"),
                            finger_box);
  legend->setObjectName("legend1201");
  finger_layout->addWidget(legend, 1, 0, 1, 10, Qt::AlignHCenter);
  enroll_button_ = Button(finger_box, "c1216", "&Finger erfassen");
  delete_finger_button_ = Button(finger_box, "c1217", "Finger l&öschen");
  finger_layout->addWidget(enroll_button_, 2, 0, 1, 5);
  finger_layout->addWidget(delete_finger_button_, 2, 5, 1, 5);
  right->addWidget(finger_box);
  // Outside the finger box, so it stays when that box is hidden.
  alarm_button_ = Button(form_, "c1218", "&Alarmfinger erfassen");
  right->addWidget(alarm_button_);
  door_right_ = Button(form_, "c1124", "Außen&tür öffnen");
  close_right_ = Button(form_, "c1187", "S&chließen");
  right->addWidget(door_right_);
  right->addWidget(close_right_);
  right->addStretch();
  return right;
}

// Menu counterparts of the four record buttons; SetMode and ClearForm enable them together with
// the buttons, and RecordActions hands them out.
void CKassiererView::BuildRecordActions() {
  new_action_ = new QAction("&Neu", this);
  new_action_->setObjectName("m32788");
  change_action_ = new QAction("Än&dern", this);
  change_action_->setObjectName("m32795");
  save_action_ = new QAction("&Speichern", this);
  save_action_->setObjectName("m32789");
  delete_action_ = new QAction("&Löschen", this);
  delete_action_->setObjectName("m32787");
}

void CKassiererView::ConnectCommands() {
  // Turns a member-function pointer into a slot that runs the command inside Guarded; the two
  // close buttons are connected without it.
  auto guarded = [this](void (CKassiererView::*command)()) {
    return [this, command] { Guarded([this, command] { (this->*command)(); }); };
  };
  connect(new_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnNew));
  connect(new_action_, &QAction::triggered, this, guarded(&CKassiererView::OnNew));
  connect(change_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnChange));
  connect(change_action_, &QAction::triggered, this, guarded(&CKassiererView::OnChange));
  connect(save_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnSave));
  connect(save_action_, &QAction::triggered, this, guarded(&CKassiererView::OnSave));
  connect(delete_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnDelete));
  connect(delete_action_, &QAction::triggered, this, guarded(&CKassiererView::OnDelete));
  connect(list_, &QListWidget::currentRowChanged, this, guarded(&CKassiererView::OnSelChange));
  connect(times_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnAccessTimes));
  connect(door_left_, &QPushButton::clicked, this, guarded(&CKassiererView::OnOuterDoor));
  connect(door_right_, &QPushButton::clicked, this, guarded(&CKassiererView::OnOuterDoor));
  connect(one_finger_check_, &QCheckBox::clicked, this, guarded(&CKassiererView::OnOneFinger));
  connect(close_left_, &QPushButton::clicked, this, &CKassiererView::OnCloseForm);
  connect(close_right_, &QPushButton::clicked, this, &CKassiererView::OnCloseForm);
  connect(enroll_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnEnrollFinger));
  connect(delete_finger_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnDeleteFinger));
  connect(alarm_button_, &QPushButton::clicked, this, guarded(&CKassiererView::OnEnrollAlarmFinger));
  connect(module_first_, &QPushButton::clicked, this, guarded(&CKassiererView::OnModuleEnrollFirst));
  connect(module_second_, &QPushButton::clicked, this, guarded(&CKassiererView::OnModuleEnrollSecond));
  connect(module_abort_, &QPushButton::clicked, this, guarded(&CKassiererView::OnModuleAbort));
  // eventFilter watches these six fields for the ID losing focus and for Enter.
  for (QLineEdit* e : {id_edit_, name_edit_, weight_edit_, measurement2_edit_, valid_from_edit_, valid_to_edit_}) {
    e->installEventFilter(this);
  }
}

QList<QAction*> CKassiererView::RecordActions() const {
  return {new_action_, change_action_, save_action_, delete_action_};
}

// Reports the enabled state of the action, which SetMode and ClearForm keep in step with the
// buttons; an unknown command reports false.
bool CKassiererView::IsRecordCommandEnabled(int command) const {
  switch (command) {
    case kCmdNew:
      return new_action_->isEnabled();
    case kCmdChange:
      return change_action_->isEnabled();
    case kCmdSave:
      return save_action_->isEnabled();
    case kCmdDelete:
      return delete_action_->isEnabled();
    default:
      return false;
  }
}

// Triggering the action runs the same guarded slot the button runs, so a command from elsewhere
// takes the button's path.
void CKassiererView::OnRecordCommand(int command) {
  if (!IsRecordCommandEnabled(command)) return;
  switch (command) {
    case kCmdNew:
      return new_action_->trigger();
    case kCmdChange:
      return change_action_->trigger();
    case kCmdSave:
      return save_action_->trigger();
    case kCmdDelete:
      return delete_action_->trigger();
    default:
      return;
  }
}

// The form is wider with a scanner because the hands picture is shown.
QSize CKassiererView::ScrollSize() const { return UsesScanner() ? QSize(680, 415) : QSize(385, 415); }

QSize CKassiererView::sizeHint() const {
  const int frame = 2 * frameWidth();
  // At least the form's size hint, its minimum size hint and ScrollSize, with the scroll area's
  // frame added on both sides.
  const QSize form = form_->sizeHint().expandedTo(form_->minimumSizeHint()).expandedTo(ScrollSize());
  return form + QSize(frame, frame);
}

QSize CKassiererView::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  // Only the height scrolls; a vertical scroll bar may then take its room.
  const int scroll_bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The width is the form's minimum plus frame and a possible vertical scroll bar, so no
  // horizontal scrolling is ever needed.
  return {form_->minimumSizeHint().width() + frame + scroll_bar, QScrollArea::minimumSizeHint().height()};
}

bool CKassiererView::UsesScanner() const {
  return ctx_.reader_kind == kzv::ReaderKind::kIdentificationUnit ||
         ctx_.reader_kind == kzv::ReaderKind::kFingerprintModule;
}

// Only std::exception is caught; with no app in the context it is dropped without a log or a
// prompt.
void CKassiererView::Guarded(const std::function<void()>& command) {
  try {
    command();
  } catch (const std::exception& e) {
    // A database failure must not unwind through the event loop.
    if (ctx_.app) {
      ctx_.app->WriteLogLine(e.what());
      ctx_.app->prompter().Show(kCaption, e.what(), kzv::PromptIcon::kExclamation);
    }
  }
}

// --- initial update ----------------------------------------------------------

void CKassiererView::OnInitialUpdate() {
  // The whole initial update runs under Guarded, so a failure to open the set is reported like a
  // command's failure.
  Guarded([this] {
    if (ctx_.set_cashier_editing) ctx_.set_cashier_editing(true);
    WaitCursor wait;
    kzv::db::CKassiererSet& set = *ctx_.kassierer;
    const bool sensor = ctx_.uses_sensor;
    weight_label_->setText(sensor ? "Messwert 1:" : "Gewicht:");
    measurement2_label_->setVisible(sensor);
    measurement2_edit_->setVisible(sensor);
    setWindowTitle(Q(kzv::LoadStringId(text_id::kCashierTitle)));
    if (ctx_.set_document_title) ctx_.set_document_title(windowTitle());
    wait.End();

    // No filter and sorted by name, so the set and the list FillList builds from it come in the
    // same order.
    set.SetFilter({});
    set.SetSort("Name ASC");
    if (set.IsOpen()) {
      set.Requery();
    } else {
      set.Open();
    }
    // With at least one cashier, the first list entry is selected and shown in browse mode;
    // otherwise the form is prepared for a new record.
    if (set.GetRecordCount() > 0 && !set.IsEOF()) {
      FillList();
      set.MoveFirst();
      new_record_ = false;
      SelectListEntry(0);
      list_index_ = 0;
      SetMode(kBrowse);
      // FillList leaves the set past its last row, and UpdateData(false) reads the current row, so
      // the first listed cashier is found again here.
      set.FindByID(IdOfEntry(list_->item(0)->text()));
      // The first cashier follows the one-finger rule as a selected one does.
      if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) module_second_->setEnabled(!set.m_Einen_Finger_erfassen);
    } else {
      // Empty table: new_record_ keeps UpdateData(false) from reading the set and makes it show
      // the cleared m_ values.
      new_record_ = true;
      ClearForm();
      list_index_ = -1;
    }
    UpdateData(false);
    ArrangeForReader();
    if (UsesScanner()) ShowFingers();
  });
}

// Shows the controls of the configured reader and hides the others; a reader kind with no case
// here changes nothing.
void CKassiererView::ArrangeForReader() {
  auto show = [](std::initializer_list<QWidget*> widgets, bool on) {
    for (QWidget* w : widgets) w->setVisible(on);
  };
  switch (ctx_.reader_kind) {
    case kzv::ReaderKind::kIdentificationUnit:
    case kzv::ReaderKind::kFingerprintModule:
      show({finger_group_, enroll_button_, delete_finger_button_, door_right_, close_right_}, true);
      show({close_left_, module_group_, module_first_, module_second_, module_abort_, door_left_, fingers_check_,
            one_finger_check_, one_finger_label_, fingers_label_},
           false);
      break;
    case kzv::ReaderKind::kReaderModule:
      show({finger_group_, enroll_button_, delete_finger_button_, door_right_, close_right_, hands_}, false);
      // With the reader module the finger picture and its radio buttons are not used at all.
      for (QAbstractButton* radio : finger_radios_->buttons()) radio->hide();
      break;
    case kzv::ReaderKind::kOpticalBoard:
      show({finger_group_, enroll_button_, delete_finger_button_, door_right_, close_right_, module_group_,
            module_first_, module_second_, module_abort_, door_left_},
           false);
      break;
  }
}

// --- list and modes ----------------------------------------------------------

void CKassiererView::FillList() {
  // Signals are blocked so clearing and refilling the list does not run OnSelChange; the loop
  // leaves the set at EOF, so callers position it again afterwards.
  kzv::db::CKassiererSet& set = *ctx_.kassierer;
  QSignalBlocker block(list_);
  list_->clear();
  set.SetFilter({});
  set.Requery();
  if (!set.IsBOF()) set.MoveFirst();
  for (; !set.IsEOF(); set.MoveNext()) {
    // "ID<tab>name", the format that IdOfEntry and ListEntryOfId take apart.
    list_->addItem(QString::number(set.m_ID) + "\t" + Q(RightTrim(set.m_Name)));
  }
}

// Signals are blocked, so a row selected by the code does not run OnSelChange.
void CKassiererView::SelectListEntry(int index) {
  QSignalBlocker block(list_);
  list_->setCurrentRow(index);
}

// The number before the first tab; text that is not a number gives 0.
int CKassiererView::IdOfEntry(const QString& text) { return text.section('\t', 0, 0).toInt(); }

int CKassiererView::ListEntryOfId(int id) const {
  // The whole number before the tab: ID 1 must not pick "12".
  const QString prefix = QString::number(id) + "\t";
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->text().startsWith(prefix)) return i;
  }
  return -1;
}

// Browse allows New, Change and Delete; the two edit modes allow only Save. ID and name can be
// typed only for a new record, while the dates, check boxes and the access times button are open
// in both edit modes.
void CKassiererView::SetMode(int mode) {
  mode_ = mode;
  const bool browse = mode == kBrowse;
  for (QWidget* w : std::initializer_list<QWidget*>{new_button_, delete_button_, change_button_}) w->setEnabled(browse);
  for (QAction* a : {new_action_, delete_action_, change_action_}) a->setEnabled(browse);
  save_button_->setEnabled(!browse);
  save_action_->setEnabled(!browse);
  ShowReadOnly(id_edit_, mode != kNewRecord);
  ShowReadOnly(name_edit_, mode != kNewRecord);
  ShowReadOnly(valid_from_edit_, browse);
  ShowReadOnly(valid_to_edit_, browse);
  for (QCheckBox* c : {one_finger_check_, fingers_check_, locked_check_}) c->setEnabled(!browse);
  // Elsewhere the weight comes from the mantrap, never from the form.
  const bool weight_typed = ctx_.enrollment_station && !browse;
  ShowReadOnly(weight_edit_, !weight_typed);
  ShowReadOnly(measurement2_edit_, !weight_typed);
  // On an enrollment station the weight field is also disabled outright while browsing.
  if (ctx_.enrollment_station) weight_edit_->setEnabled(!browse);
  times_button_->setEnabled(!browse);
}

// Empties the fields and their m_ values and leaves New as the only enabled command.
void CKassiererView::ClearForm() {
  for (QLineEdit* e : {name_edit_, valid_from_edit_, valid_to_edit_, id_edit_, weight_edit_}) e->clear();
  m_name.clear();
  m_valid_from.clear();
  m_valid_to.clear();
  m_id = 0;
  m_weight = 0;
  m_locked = m_fingers = m_one_finger = false;
  for (QCheckBox* c : {locked_check_, fingers_check_, one_finger_check_}) {
    c->setChecked(false);
    c->setEnabled(false);
  }
  for (QLineEdit* e : {id_edit_, name_edit_, valid_from_edit_, valid_to_edit_}) ShowReadOnly(e, true);
  for (QWidget* w : std::initializer_list<QWidget*>{delete_button_, change_button_, save_button_}) {
    w->setEnabled(false);
  }
  for (QAction* a : {delete_action_, change_action_, save_action_}) a->setEnabled(false);
  new_button_->setEnabled(true);
  new_action_->setEnabled(true);
}

// A Yes to the save question saves, and that save ends in a nested OnSelChange, which finds
// nothing modified and goes through.
void CKassiererView::OnSelChange() {
  const int edited = list_index_;
  if (!AskSaveChanges()) {
    // The record being edited stays, with its input and its entry in the list.
    list_index_ = edited;
    kzv::KeepListRow(list_, edited);
    return;
  }
  new_record_ = false;
  // Another record: a refused duplicate of the last one no longer counts.
  id_changed_ = false;
  duplicate_hit_ = false;
  // FindByID moves the shared set onto the chosen cashier, and UpdateData(false) copies that row
  // into the form.
  const int index = list_->currentRow();
  if (index >= 0) {
    if (ctx_.kassierer->FindByID(IdOfEntry(list_->item(index)->text()))) {
      UpdateData(false);
      ClearModified();
      if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) {
        module_second_->setEnabled(!ctx_.kassierer->m_Einen_Finger_erfassen);
      }
    }
    list_index_ = index;
  }
  SetMode(kBrowse);
  if (UsesScanner()) ShowFingers();
}

// --- commands ----------------------------------------------------------------

void CKassiererView::OnNew() {
  // The ID field is cleared and marked modified, so the blank record counts as changed: SaveRecord
  // goes on to its checks, and leaving the form asks.
  SetMode(kNewRecord);
  m_id = 0;
  m_name.clear();
  m_weight = 0;
  char today[16];
  // The valid-from field gets today's local date in the day.month.year form that CheckDate
  // expects.
  std::tm now = ctx_.app->clock().LocalNow();
  std::strftime(today, sizeof today, "%d.%m.%Y", &now);
  m_valid_from = today;
  m_valid_to = kDefaultValidTo;
  m_fingers = m_locked = m_one_finger = false;
  new_record_ = true;
  UpdateData(false);
  id_edit_->clear();
  id_edit_->setModified(true);
  id_edit_->setFocus();
  if (UsesScanner()) ShowFingers();
}

void CKassiererView::OnChange() {
  int id = 0;
  // Only an ID that parses and is found in the set switches to change mode; otherwise nothing
  // happens.
  if (!ParseInt(id_edit_->text(), &id)) return;
  if (ctx_.kassierer->FindByID(id)) {
    new_record_ = false;
    SetMode(kChangeRecord);
  }
}

void CKassiererView::OnSave() {
  // The list selection is what the save restores on a refusal.
  list_index_ = list_->currentRow();
  // A refused save has put the focus on the field to correct; a stored
  // record is left from the list, where the next cashier is picked (the
  // button pressed is disabled now, and the next one would be "Löschen").
  if (SaveRecord() && mode_ == kBrowse) list_->setFocus();
}

// An unreadable field counts as 0, so a cleared ID differs from a stored one. A typed ID equal to
// m_id clears id_changed_ unless the last save hit a duplicate, which keeps the uniqueness check
// active for the next save.
void CKassiererView::OnIdFocusLost() {
  int typed = 0;  // an empty or unreadable field counts as 0
  ParseInt(id_edit_->text(), &typed);
  if (typed != m_id) {
    id_changed_ = true;
  } else if (!duplicate_hit_) {
    id_changed_ = false;
  }
}

bool CKassiererView::eventFilter(QObject* watched, QEvent* e) {
  // Runs the ID test before the focus moves on to a button that may save.
  if (watched == id_edit_ && e->type() == QEvent::FocusOut) OnIdFocusLost();
  if (e->type() == QEvent::KeyPress) {
    // Enter in a field presses the default button, as on the dialog
    // template the form is laid out after.
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Enter is taken only while Save is enabled; in browse mode the key goes on to the field.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && save_button_->isEnabled()) {
      save_button_->click();
      return true;
    }
  }
  return QScrollArea::eventFilter(watched, e);
}

void CKassiererView::OnOneFinger() {
  // A one-finger cashier needs no second finger, so the second enrolment button is disabled.
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule) module_second_->setEnabled(!one_finger_check_->isChecked());
}

// The reader's result handler finds the cashier through the remembered ID
// and flag of the shared cashier set; the module knows the second finger
// under the name followed by "2".
void CKassiererView::ModuleEnroll(bool first) {
  // The record is saved first so that the cashier the result handler looks up exists in the table.
  if (ctx_.reader_kind != kzv::ReaderKind::kReaderModule) return;
  // A record the form could not store would leave the result without its
  // cashier.
  if (!SaveRecord()) return;
  const std::string name = RightTrim(name_edit_->text().toStdString());
  int id = 0;
  ParseInt(id_edit_->text(), &id);
  // The handler that receives the result finds the cashier through these two members of the shared
  // set.
  ctx_.kassierer->m_SavedID = id;
  ctx_.kassierer->m_SavedFlag = first;
  // A missing enrol callback counts as not started and gets the same prompt.
  const bool started = ctx_.module_enroll && ctx_.module_enroll(first ? name : name + "2");
  if (!started) {
    ctx_.app->prompter().Show(kCaption, kzv::LoadStringId(text_id::kModuleEnrolNotStarted), kzv::PromptIcon::kNone);
  }
}

// Ignored for a new record and for any cashier other than the one shown; only the fingers flag
// and, without a sensor, the weight are taken from the stored row.
void CKassiererView::OnCashierStored(int id) {
  Guarded([this, id] {
    if (new_record_ || id != m_id) return;
    kzv::db::KassiererRecord record;
    if (!ctx_.kassierer->FindByID(id, &record)) return;
    // What the supervisor changed by hand stays as typed.
    if (fingers_check_->isChecked() == m_fingers) fingers_check_->setChecked(record.Finger_erfasst);
    m_fingers = record.Finger_erfasst;
    // A weight the supervisor has typed stays in the field.
    if (!ctx_.uses_sensor && !weight_edit_->isModified()) {
      m_weight = record.Gewicht;
      weight_edit_->setText(QString::number(m_weight));
    }
  });
}

// The list is always rebuilt; the form follows the new data only while nothing is being edited.
void CKassiererView::OnCashiersChanged() {
  Guarded([this] {
    const int id = m_id;
    FillList();
    int entry = ListEntryOfId(id);
    // What the supervisor is typing stays; only the list follows, and with
    // it the entry a save writes.
    if (new_record_ || mode_ != kBrowse || IsModified()) {
      if (entry >= 0) SelectListEntry(entry);
      list_index_ = entry;
      return;
    }
    // If the shown cashier is gone, the first remaining entry is shown instead; an empty list
    // clears the form for a new record.
    if (entry < 0 && list_->count() > 0) entry = 0;
    if (entry < 0) {
      ClearForm();
      new_record_ = true;
      list_index_ = -1;
      UpdateData(false);
      if (UsesScanner()) ShowFingers();
      return;
    }
    SelectListEntry(entry);
    OnSelChange();
  });
}

// A missing abort callback counts as a refusal and gets the refusal prompt.
void CKassiererView::OnModuleAbort() {
  if (ctx_.reader_kind != kzv::ReaderKind::kReaderModule) return;
  if (!ctx_.module_abort || !ctx_.module_abort()) {
    ctx_.app->prompter().Show(kCaption, kzv::LoadStringId(text_id::kModuleAbortRefused), kzv::PromptIcon::kNone);
  }
}

void CKassiererView::OnOuterDoor() {
  if (ctx_.open_outer_door) ctx_.open_outer_door();
}

// Closes the nearest enclosing MDI subwindow, or the top-level window when there is none, so that
// frame's close handling asks about unsaved changes.
void CKassiererView::OnCloseForm() {
  QWidget* frame = this;
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (qobject_cast<QMdiSubWindow*>(w)) {
      frame = w;
      break;
    }
  }
  if (frame == this) frame = window();
  frame->close();
}

void CKassiererView::closeEvent(QCloseEvent* e) {
  // Hosted in the frame, its child window asks; on its own, the form does.
  if (isWindow() && !QueryClose()) {
    e->ignore();
    return;
  }
  QScrollArea::closeEvent(e);
}

// Returns true when the form may close: nothing modified, the answer No, or a save that succeeded;
// Cancel and a refused save keep it open.
bool CKassiererView::QueryClose() {
  if (!IsModified()) return true;
  kzv::PromptAnswer answer = ctx_.app->prompter().Ask(kCaption, kzv::LoadStringId(text_id::kSaveChanges),
                                                      kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNoCancel);
  if (answer == kzv::PromptAnswer::kCancel) return false;
  if (answer == kzv::PromptAnswer::kNo) return true;
  // A refused save has said why and put the focus on the field: the form
  // stays open with the input instead of losing it.
  bool saved = false;
  // Guarded reports a database exception, and saved then stays false, so the form stays open.
  Guarded([this, &saved] { saved = SaveRecord(); });
  return saved;
}

// --- modified state ----------------------------------------------------------

// The second sensor value counts too: typed alone on an enrollment station
// it must be saved like any other field.
std::array<QLineEdit*, 6> CKassiererView::RecordEdits() const {
  // The six fields whose modified flags IsModified reads and ClearModified resets.
  return {id_edit_, name_edit_, weight_edit_, measurement2_edit_, valid_from_edit_, valid_to_edit_};
}

// Fields count by their modified flag; the check boxes are compared with the values last loaded or
// taken. The selected finger radio is not compared.
bool CKassiererView::IsModified() const {
  for (QLineEdit* e : RecordEdits()) {
    if (e->isModified()) return true;
  }
  return locked_check_->isChecked() != m_locked || fingers_check_->isChecked() != m_fingers ||
         one_finger_check_->isChecked() != m_one_finger;
}

void CKassiererView::ClearModified() {
  for (QLineEdit* e : RecordEdits()) e->setModified(false);
}

// Returns true when the caller may move on. Yes saves and returns the save's result; No drops the
// input; Cancel returns false.
bool CKassiererView::AskSaveChanges() {
  if (!IsModified()) return true;
  kzv::PromptAnswer answer = ctx_.app->prompter().Ask(kCaption, kzv::LoadStringId(text_id::kSaveChanges),
                                                      kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNoCancel);
  if (answer == kzv::PromptAnswer::kYes) {
    // A new record must not be saved over a listed row: with list_index_ at -1, SaveRecord does
    // not position the set on an existing cashier before adding.
    if (new_record_) list_index_ = -1;
    return SaveRecord();
  }
  if (answer == kzv::PromptAnswer::kNo) {
    new_record_ = false;
    return true;
  }
  return false;
}

// --- checks ------------------------------------------------------------------

bool CKassiererView::CheckDate(const std::string& raw, std::string* normalised) {
  // Text after trimming must be day.month.year with one or two digits for day and month and four
  // for the year, at most 10 characters. A day "1" and a month "2" come out as "01.02." followed
  // by the year.
  const std::string text = RightTrim(raw);
  if (text.empty() || text.size() > 10) return false;
  if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
  const size_t first = text.find('.');
  const size_t last = text.rfind('.');
  // Exactly day, month and a four-digit year: the access check reads the
  // stored text that way.
  if (first == std::string::npos || first == last || text.find('.', first + 1) != last) return false;
  const std::string d = text.substr(0, first);
  const std::string m = text.substr(first + 1, last - first - 1);
  const std::string y = text.substr(last + 1);
  if (d.empty() || d.size() > 2 || m.empty() || m.size() > 2 || y.size() != 4) return false;
  const int day = std::stoi(d);
  const int month = std::stoi(m);
  const int year = std::stoi(y);
  // Only ranges are checked; the day is not compared with the length of its month.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1998 || year > 2037) return false;
  if (normalised) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", day, month, year);
    *normalised = buf;
  }
  return true;
}

// Prompts with the rejected text; the caller moves the focus.
bool CKassiererView::IsValidDate(QLineEdit* edit) {
  const std::string text = edit->text().toStdString();
  if (CheckDate(text)) return true;
  ctx_.app->prompter().Show(kCaption, kzv::FormatStringId(text_id::kBadDate, {RightTrim(text)}),
                            kzv::PromptIcon::kExclamation);
  return false;
}

void CKassiererView::Refuse(const std::string& text, QWidget* focus) {
  ctx_.app->prompter().Show(kCaption, text, kzv::PromptIcon::kExclamation);
  if (focus) focus->setFocus();
}

// Returns true when another cashier already has this ID or name. The prompt clears ID and name,
// puts the focus on the ID, and sets id_changed_ and duplicate_hit_ so that the next save checks
// again.
bool CKassiererView::RefuseDuplicate(int id, const std::string& name, int selection) {
  if (!ctx_.kassierer->ExistsIDOrName(id, name)) {
    duplicate_hit_ = false;
    return false;
  }
  ctx_.app->prompter().Show(kCaption, kzv::LoadStringId(text_id::kCashierExists), kzv::PromptIcon::kExclamation);
  name_edit_->clear();
  id_edit_->clear();
  id_edit_->setFocus();
  // Signals are blocked inside SelectListEntry, so restoring the row does not switch records.
  SelectListEntry(selection);
  id_changed_ = true;
  duplicate_hit_ = true;
  return true;
}

// --- saving ------------------------------------------------------------------

bool CKassiererView::SaveRecord() {
  // Enter on the default button saves without the ID field losing the
  // focus; the ID test must have run all the same.
  if (!id_edit_->isReadOnly()) OnIdFocusLost();
  // With nothing modified there is nothing to write, which counts as success.
  if (!IsModified()) return true;
  // The dates are checked before the range comparison because ParseDate relies on well-formed
  // text.
  if (!IsValidDate(valid_from_edit_)) {
    valid_from_edit_->setFocus();
    return false;
  }
  if (!IsValidDate(valid_to_edit_)) {
    valid_to_edit_->setFocus();
    return false;
  }
  // Refused only when valid-to lies before valid-from; equal dates pass.
  if (ParseDate(RightTrim(valid_to_edit_->text().toStdString())) <
      ParseDate(RightTrim(valid_from_edit_->text().toStdString()))) {
    Refuse(kzv::LoadStringId(text_id::kValidToBeforeFrom), valid_to_edit_);
    return false;
  }
  // A new cashier that clashes with another must be refused before
  // anything of that other cashier is touched below.
  int typed_id = 0;
  // Only a new record or a changed ID is checked, and only when the ID parses; a bad ID is refused
  // later by TakeFields.
  if ((new_record_ || id_changed_) && ParseInt(id_edit_->text(), &typed_id) &&
      RefuseDuplicate(typed_id, name_edit_->text().toStdString(), std::max(0, list_->currentRow()))) {
    save_result_ = 0;
    return false;
  }
  // Puts the set on the edited cashier's row, which WriteRecord then edits; an out-of-range
  // list_index_, such as -1 for a new record, leaves the cursor where it is.
  if (list_index_ >= 0 && list_index_ < list_->count()) {
    ctx_.kassierer->FindByID(IdOfEntry(list_->item(list_index_)->text()));
  }
  // A refused exchange leaves the input unsaved as it was: the next save
  // checks it again and closing asks.
  std::vector<QLineEdit*> typed;
  // Which fields were typed in, so a failed exchange can mark them modified again.
  for (QLineEdit* e : RecordEdits()) {
    if (e->isModified()) typed.push_back(e);
  }
  // Restored on failure together with the modified flags, because TakeFields overwrites these
  // members.
  const bool locked = m_locked;
  const bool fingers = m_fingers;
  const bool one_finger = m_one_finger;
  ClearModified();
  // UpdateData returns true also when RecordRefused refused, but save_result_ then stays 0, so
  // both cases restore the input and fail.
  if (!UpdateData(true) || save_result_ != 1) {
    for (QLineEdit* e : typed) e->setModified(true);
    m_locked = locked;
    m_fingers = fingers;
    m_one_finger = one_finger;
    return false;
  }
  // Only a record that every check took and the table holds lets the
  // reader module forget the cashier's fingers: a refused save leaves them.
  if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule && !m_fingers && ctx_.module_delete_person) {
    const std::string name = RightTrim(m_name);
    ctx_.module_delete_person(name);
    ctx_.module_delete_person(name + "2");
  }
  // After a save the form browses again and the saved cashier is selected and reloaded through
  // OnSelChange.
  SetMode(kBrowse);
  int entry = ListEntryOfId(m_id);
  if (entry >= 0) SelectListEntry(entry);
  OnSelChange();
  return true;
}

// Without save, the m_ values are loaded from the set's current row (unless the record is new) and
// copied into the widgets; with save, ExchangeSave takes the widgets and writes the row.
bool CKassiererView::UpdateData(bool save) {
  // The row that refusals restore in the list; with nothing selected it is 0.
  const int selection = std::max(0, list_->currentRow());
  kzv::db::CKassiererSet& set = *ctx_.kassierer;
  if (!save) {
    if (!new_record_) {
      m_id = set.m_ID;
      m_name = RightTrim(set.m_Name);
      m_valid_from = RightTrim(set.m_Gueltig_von);
      m_valid_to = RightTrim(set.m_Gueltig_bis);
      m_fingers = set.m_Finger_erfasst;
      m_locked = set.m_Gesperrt;
      m_one_finger = set.m_Einen_Finger_erfassen;
      if (!ctx_.uses_sensor) {
        m_weight = set.m_Gewicht;
      } else {
        m_weight = set.m_Sensor_Messwert_1;
        m_measurement2 = set.m_Sensor_Messwert_2;
      }
    }
    locked_check_->setChecked(m_locked);
    name_edit_->setText(Q(m_name));
    valid_to_edit_->setText(Q(m_valid_to));
    valid_from_edit_->setText(Q(m_valid_from));
    id_edit_->setText(QString::number(m_id));
    weight_edit_->setText(QString::number(m_weight));
    fingers_check_->setChecked(m_fingers);
    one_finger_check_->setChecked(m_one_finger);
    // The id stored by TakeFields, at least 0, selects one of the ten radio buttons.
    if (QAbstractButton* radio = finger_radios_->button(m_selected_finger)) radio->setChecked(true);
    measurement2_edit_->setText(QString::number(m_measurement2));
    return true;
  }
  return ExchangeSave(selection);
}

// Returns false only when a field's value is unusable. A refusal by the form's own checks returns
// true with save_result_ left at 0; save_result_ becomes 1 only once the row is written.
bool CKassiererView::ExchangeSave(int selection) {
  if (!TakeFields()) return false;
  save_result_ = 0;
  std::string valid_from, valid_to;
  // Fills valid_from and valid_to with the normalised dates when it lets the record pass.
  if (RecordRefused(selection, &valid_from, &valid_to)) return true;
  const bool adding = new_record_;
  WriteRecord(adding, valid_from, valid_to);
  m_valid_from = valid_from;
  m_valid_to = valid_to;
  ShowSavedRecord(adding, selection);
  new_record_ = false;
  id_changed_ = false;
  save_result_ = 1;
  return true;
}

// Prompts and focuses the field on failure; *out is set only for a value inside [low, high].
bool CKassiererView::TakeNumber(QLineEdit* edit, int low, int high, int* out) {
  int v = 0;
  if (!ParseInt(edit->text(), &v)) {
    Refuse(kNotANumber, edit);
    return false;
  }
  if (v < low || v > high) {
    Refuse(RangeText(low, high), edit);
    return false;
  }
  *out = v;
  return true;
}

// The framework's field checks, in the order of the fields.
bool CKassiererView::TakeFields() {
  // The check boxes and text values are taken first; then the numbers are checked in field order,
  // and the first refusal stops the rest.
  m_locked = locked_check_->isChecked();
  // Stored without trailing blanks, as kzv-admin stores a name: the list
  // would show it without them, and the name with them would be another.
  m_name = RightTrim(name_edit_->text().left(20).toStdString());
  m_valid_to = valid_to_edit_->text().toStdString();
  m_valid_from = valid_from_edit_->text().toStdString();
  // The ID must be a number from 10 to 99: "7" is refused with the range text and the focus goes
  // back to the ID.
  if (!TakeNumber(id_edit_, 10, 99, &m_id)) return false;
  // The sensor's stored values are single bytes.
  if (!TakeNumber(weight_edit_, ctx_.uses_sensor ? 0 : INT_MIN, ctx_.uses_sensor ? 255 : INT_MAX, &m_weight)) {
    return false;
  }
  m_fingers = fingers_check_->isChecked();
  m_one_finger = one_finger_check_->isChecked();
  // checkedId() is -1 when no finger is checked, which becomes 0.
  m_selected_finger = std::max(0, finger_radios_->checkedId());
  return TakeNumber(measurement2_edit_, 0, 255, &m_measurement2);
}

// The form's own checks of name, dates and uniqueness: true when one of
// them refused (said so and focused the field); the dates come out
// normalised.
bool CKassiererView::RecordRefused(int selection, std::string* valid_from, std::string* valid_to) {
  // Control characters are bytes below 0x20; the bytes of non-ASCII characters in UTF-8 are 0x80
  // and above, so they pass this test.
  const std::string name = RightTrim(m_name);
  const bool control =
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
  // An empty name, bad characters and, for a new or renamed cashier, ShownTextRefusal's verdict
  // are checked in that order; the first one found is prompted.
  std::string refusal;
  if (name.empty()) {
    refusal = kzv::LoadStringId(text_id::kCashierIncomplete);
  } else if (control || name.find_first_of(kBadNameCharacters) != std::string::npos) {
    refusal = kBadNameText;
  } else if (new_record_ || name != RightTrim(ctx_.kassierer->m_Name)) {
    // Judged as it is entered: a cashier stored before keeps its name
    // through a change of the other fields (the name is read-only then).
    refusal = kzv::ShownTextRefusal(Q(name), true, text_id::kCashierNameNotShown);
  }
  if (!refusal.empty()) {
    // The name stays as typed, to be put right.
    name_edit_->setModified(true);
    ctx_.app->prompter().Show(kCaption, refusal, kzv::PromptIcon::kExclamation);
    SelectListEntry(selection);
    name_edit_->setFocus();
    return true;
  }
  // Each date is checked again and, when valid, written in its normalised form to its output
  // string.
  for (auto [edit, out] : {std::pair{valid_from_edit_, valid_from}, std::pair{valid_to_edit_, valid_to}}) {
    if (!IsValidDate(edit)) {
      name_edit_->setModified(true);
      SelectListEntry(selection);
      edit->setFocus();
      return true;
    }
    CheckDate(edit->text().toStdString(), out);
  }
  // Uniqueness is checked last, and only when the ID changed or the record is new, against the
  // name as taken from the field.
  return (id_changed_ || new_record_) && RefuseDuplicate(m_id, m_name, selection);
}

// Writes the m_ values and the normalised dates to the current row or to a new row, then logs the
// change.
void CKassiererView::WriteRecord(bool adding, const std::string& valid_from, const std::string& valid_to) {
  kzv::db::CKassiererSet& set = *ctx_.kassierer;
  // An exchange that writes back what the row holds (before an enrolment,
  // say) changed nothing worth an event.
  const bool changed = adding || RowDiffers(valid_from, valid_to);
  if (adding) {
    // Moves onto a row before AddNew when the set has one; on an empty set the add starts from
    // EOF.
    if (!set.IsEOF()) set.MoveLast();
    set.AddNew();
  } else {
    set.Edit();
  }
  set.m_ID = m_id;
  set.m_Name = m_name;
  set.m_Gueltig_von = valid_from;
  set.m_Gueltig_bis = valid_to;
  set.m_Finger_erfasst = m_fingers;
  set.m_Gesperrt = m_locked;
  set.m_Einen_Finger_erfassen = m_one_finger;
  if (!ctx_.uses_sensor) {
    set.m_Gewicht = m_weight;
  } else {
    // TakeFields has limited both values to 0 to 255, so the casts keep their values.
    set.m_Sensor_Messwert_1 = static_cast<uint8_t>(m_weight);
    set.m_Sensor_Messwert_2 = static_cast<uint8_t>(m_measurement2);
  }
  try {
    set.Update();
  } catch (...) {
    // The pending edit is cancelled before the exception travels on to Guarded, which reports it.
    set.CancelUpdate();
    throw;
  }
  // Logged once the row is written, so a refused write logs nothing.
  if (adding) {
    Event(text_id::kCashierCreated, m_name, m_id);
    // A new cashier gets default access times at once.
    CreateDefaultAccessTimes();
  } else if (changed) {
    Event(text_id::kCashierChanged, m_name, m_id);
  }
}

// Compares with trimmed names and dates, so trailing blanks stored by the table do not count as a
// change.
bool CKassiererView::RowDiffers(const std::string& valid_from, const std::string& valid_to) const {
  const kzv::db::CKassiererSet& set = *ctx_.kassierer;
  const bool weight_differs = ctx_.uses_sensor ? set.m_Sensor_Messwert_1 != static_cast<uint8_t>(m_weight) ||
                                                     set.m_Sensor_Messwert_2 != static_cast<uint8_t>(m_measurement2)
                                               : set.m_Gewicht != m_weight;
  return set.m_ID != m_id || RightTrim(set.m_Name) != RightTrim(m_name) || RightTrim(set.m_Gueltig_von) != valid_from ||
         RightTrim(set.m_Gueltig_bis) != valid_to || set.m_Finger_erfasst != m_fingers || set.m_Gesperrt != m_locked ||
         set.m_Einen_Finger_erfassen != m_one_finger || weight_differs;
}

// The list sorted by name again, the saved record selected.
void CKassiererView::ShowSavedRecord(bool adding, int selection) {
  // The position before the requery is remembered and restored when the set still has that many
  // rows.
  kzv::db::CKassiererSet& set = *ctx_.kassierer;
  long position = std::max(0L, set.GetAbsolutePosition());
  set.SetSort("Name");
  set.Requery();
  FillList();
  if (!set.IsBOF() && !set.IsEOF()) {
    set.MoveFirst();
    if (position < set.GetRecordCount()) set.SetAbsolutePosition(position);
  }
  // A new cashier selects the last entry, otherwise the earlier selection; SaveRecord then selects
  // the entry of the saved ID.
  SelectListEntry(adding ? list_->count() - 1 : selection);
}

// Writes one protocol entry built from the text id, name and ID.
void CKassiererView::Event(unsigned string_id, const std::string& name, long id) {
  ctx_.app->WriteProtokollEntry(CKZVApp::FormatKassiererMessage(string_id, name, id));
}

// One row per entry of kWochentage, each from 00:00 to 24:00, for the cashier just added.
void CKassiererView::CreateDefaultAccessTimes() {
  kzv::db::CZutrittszeitenSet& z = *ctx_.zutritt;
  if (!z.IsOpen()) z.Open();
  for (const char* day : kzv::db::kWochentage) {
    z.AddNew();
    z.m_ID = m_id;
    z.m_Wochentag = day;
    z.m_Uhrzeit_von = "00:00";
    z.m_Uhrzeit_bis = "24:00";
    z.Update();
  }
}

// --- delete ------------------------------------------------------------------

void CKassiererView::DeleteFingersOfCashier(const std::string& name) {
  // Deletes the person from the scanner, saves the finger-record file and redraws the marks;
  // failures are prompted and logged here and not rethrown, so the cashier's deletion goes on.
  WaitCursor wait;
  try {
    ctx_.scanner->DeletePerson(Q(name));
    ctx_.scanner->Save(Q(ctx_.finger_data_path));
    ShowFingers();
  } catch (const identify_exception& e) {
    wait.End();
    char line[1200];
    // The error code is printed in hexadecimal after the function named by the exception.
    std::snprintf(line, sizeof line, "Fehler in Funktion: %s, Errorcode: %x", e.what(),
                  static_cast<unsigned>(e.code()));
    ctx_.app->prompter().Show(kCaption, line, kzv::PromptIcon::kNone);
    ctx_.app->WriteLogLine(line);
  } catch (...) {
    wait.End();
    const std::string& text = kzv::LoadStringId(text_id::kUnknownException);
    ctx_.app->WriteLogLine(text);
    ctx_.app->prompter().Show(kCaption, text, kzv::PromptIcon::kNone);
  }
}

// No and Cancel both stop; No also clears new_record_.
void CKassiererView::OnDelete() {
  kzv::PromptAnswer answer =
      ctx_.app->prompter().Ask(kCaption, kzv::FormatStringId(text_id::kDeleteCashier, {RightTrim(m_name)}),
                               kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNoCancel);
  if (answer == kzv::PromptAnswer::kNo) new_record_ = false;
  if (answer != kzv::PromptAnswer::kYes) return;

  kzv::db::CKassiererSet& set = *ctx_.kassierer;
  // The event names the cashier that went, not the one shown afterwards.
  const std::string name = RightTrim(m_name);
  const int id = m_id;
  bool deleted = false;
  // Removal from the reader module or scanner, the access rows and the cashier row happen only
  // when the cashier is found.
  if (set.FindByID(id)) {
    if (ctx_.reader_kind == kzv::ReaderKind::kReaderModule && ctx_.module_delete_person) {
      ctx_.module_delete_person(name);
      ctx_.module_delete_person(name + "2");
    }
    if (UsesScanner() && ctx_.scanner) DeleteFingersOfCashier(name);

    // The access rows go first, while the cashier still exists.
    DeleteAccessRows(id);
    // The steps before use the same cashier set (ShowFingers looks the cashier up), so it is found
    // again before Delete.
    if (set.FindByID(id)) {
      set.Delete();
      set.MoveNext();
      deleted = true;
    }
  }

  set.SetFilter({});
  set.Requery();
  // With no cashier left, the form is cleared for a new record; otherwise the list is rebuilt and
  // its first entry shown.
  if (set.GetRecordCount() == 0 || set.IsEOF()) {
    QSignalBlocker block(list_);
    list_->clear();
    ClearForm();
    new_record_ = true;
    list_index_ = -1;
    UpdateData(false);
    if (UsesScanner()) ShowFingers();
  } else {
    set.SetFilter({});
    set.SetSort("Name");
    set.Requery();
    FillList();
    set.MoveFirst();
    SelectListEntry(0);
    list_index_ = -1;
    UpdateData(false);
    OnSelChange();
  }
  // Logged only when the row was actually deleted, with the name and ID saved before.
  if (deleted) Event(text_id::kCashierDeleted, name, id);
}

// --- access times ------------------------------------------------------------

// Leaves the access-time set filtered on the cashier, with its rows gone.
kzv::db::CZutrittszeitenSet& CKassiererView::DeleteAccessRows(int id) {
  // Filters the access-time set to this ID, opens or requeries it, and deletes row by row until
  // the filtered set is empty.
  kzv::db::CZutrittszeitenSet& z = *ctx_.zutritt;
  z.SetFilter(Field("ID") == id);
  if (z.IsOpen()) {
    z.Requery();
  } else {
    z.Open();
  }
  while (!z.IsEOF() && !z.IsBOF()) {
    z.Delete();
    z.MoveNext();
  }
  return z;
}

void CKassiererView::OnAccessTimes() {
  // Windows for a cashier that is not stored would belong to nobody.
  if (!SaveRecord()) return;
  CAccessTimeDlg dlg(this, *ctx_.zutritt, ctx_.app->prompter());
  dlg.m_IdText = QString::number(m_id);
  dlg.m_Name = Q(m_name);
  if (dlg.exec() == QDialog::Accepted) {
    // The cashier's old rows are deleted, then one row is added per window that has both times.
    kzv::db::CZutrittszeitenSet& z = DeleteAccessRows(m_id);
    const AccessWeek& week = dlg.week();
    for (int d = 0; d < week.DayCount(); ++d) {
      const AccessDay* day = week.GetDay(d);
      for (size_t w = 0; w < day->WindowCount(); ++w) {
        const AccessWindow* window = day->GetWindow(w);
        if (window->from.empty() || window->to.empty()) continue;  // never a row without times
        z.AddNew();
        z.m_ID = m_id;
        z.m_Wochentag = day->name();
        z.m_Uhrzeit_von = window->from;
        z.m_Uhrzeit_bis = window->to;
        z.Update();
      }
    }
    // Logged as a change to the cashier even when no window was entered.
    Event(text_id::kCashierChanged, m_name, m_id);
  }
  // Browse mode follows whether or not the dialog was accepted.
  SetMode(kBrowse);
}

// --- fingers -----------------------------------------------------------------

void CKassiererView::ShowFingers() {
  // All marks are hidden first, so a failed lookup or a missing scanner leaves none shown.
  for (int i = 0; i < 10; ++i) {
    enrolled_markers_[i]->hide();
    alarm_markers_[i]->hide();
  }
  if (!ctx_.scanner) return;
  try {
    kzv::db::KassiererRecord record;
    std::string alarm;
    // The alarm finger is read from the stored row by ID; when the cashier is not found, no finger
    // counts as the alarm finger.
    if (ctx_.kassierer->FindByID(m_id, &record)) alarm = RightTrim(record.Stiller_Alarm_Finger);
    CFingerRecordArray fingers;
    ctx_.scanner->GetFingers(Q(m_name), fingers);
    for (const CFingerRecord& f : fingers) {
      // Normalises the scanner's hand and finger through the index: a finger outside 1 to 5 lands
      // on index 0, so it is treated as hand 1, finger 5.
      const int i = FingerIndexOf(f.m_Hand, f.m_Finger);
      int hand = 0, finger = 0;
      FingerOfIndex(i, &hand, &finger);
      // The alarm finger is marked as such instead of as enrolled, so each enrolled finger shows
      // one mark.
      if (!alarm.empty() && alarm == FingerLabel(hand, finger)) {
        alarm_markers_[i]->show();
      } else {
        enrolled_markers_[i]->show();
      }
    }
  } catch (const std::exception&) {
    // The picture just stays as it is.
  }
}
