/*
 * A supervisor-maintenance form: a list of supervisor names from the app's supervisor record set,
 * fields for name, password, confirmation and service rights, and record buttons beside them. The
 * view switches between browse mode, where the fields are read-only, and new or change mode, where
 * only Save is enabled; SetMode keeps buttons and fields in step with the mode. The set's cursor,
 * the list and the stored_name_/stored_service_ baseline are shared state: ShowCurrentRow copies
 * the cursor row into the form and the baseline, IsFormModified compares the form against it, and
 * SaveRecord writes back, requeries and refills the list. filling_ drops the list's selection
 * signal while the code itself changes the list, so only operator picks reach OnSelectionChanged,
 * which, like CanCloseFrame, asks to save unsaved input first.
 */
#include "kzv/ui/bediener_view.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include "kzv/base/command_ids.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/bediener_set.h"
#include "kzv/ui/child_frame.h"
#include "kzv/ui/frame_host.h"
#include "kzv/ui/kzv_doc.h"
#include "platform/dao_criteria.h"

namespace {

// Gives the button an object name from the id so it can be found by name; the parent owns it, as
// with any QObject child.
QPushButton* MakeButton(QWidget* parent, const char* id, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(id));
  return b;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Builds the form, wires the buttons and the list, then loads the data; OnInitialUpdate returns
// early when the app supplies no set.
CBedienerView::CBedienerView(CFrameHost& app, CKZVDoc& doc, QWidget* parent)
    : QWidget(parent), app_(app), doc_(doc), set_(app.supervisor_set()) {
  setObjectName(QStringLiteral("132"));
  // The window is 415 x 310: the form on the left, the buttons in a
  // column on the right.
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  auto* group = new QGroupBox(QStringLiteral("Supervisordaten"), this);
  auto* grid = new QGridLayout(group);
  grid->setContentsMargins(6, 6, 6, 6);
  name_ = new QLineEdit(group);
  name_->setObjectName(QStringLiteral("c1100"));
  name_->setMaxLength(255);
  password_ = new QLineEdit(group);
  password_->setObjectName(QStringLiteral("c1101"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(255);
  confirm_ = new QLineEdit(group);
  confirm_->setObjectName(QStringLiteral("c1104"));
  confirm_->setEchoMode(QLineEdit::Password);
  confirm_->setMaxLength(255);
  for (QLineEdit* edit : {name_, password_, confirm_}) edit->setMinimumWidth(90);
  service_ = new QCheckBox(QStringLiteral("Service Rechte"), group);
  service_->setObjectName(QStringLiteral("c1123"));
  list_ = new QListWidget(group);
  list_->setObjectName(QStringLiteral("c1102"));
  list_->setSortingEnabled(false);
  grid->addWidget(new QLabel(QStringLiteral("Supervisor:"), group), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Passwort:"), group), 1, 0);
  grid->addWidget(password_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Passwortbestätigung:"), group), 2, 0);
  grid->addWidget(confirm_, 2, 1);
  grid->addWidget(service_, 3, 1);
  grid->addWidget(list_, 4, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(4, 1);
  outer->addWidget(group, 1);
  auto* buttons = new QVBoxLayout;
  new_ = MakeButton(this, "c1103", QStringLiteral("&Neu"));
  change_ = MakeButton(this, "c1108", QStringLiteral("Än&dern"));
  save_ = MakeButton(this, "c1106", QStringLiteral("&Speichern"));
  delete_ = MakeButton(this, "c1105", QStringLiteral("&Löschen"));
  close_ = MakeButton(this, "c1187", QStringLiteral("S&chließen"));
  for (QPushButton* b : {new_, change_, save_, delete_}) {
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  close_->setAutoDefault(false);
  buttons->addWidget(close_);
  outer->addLayout(buttons);

  connect(new_, &QPushButton::clicked, this, &CBedienerView::OnNew);
  connect(change_, &QPushButton::clicked, this, &CBedienerView::OnChange);
  connect(save_, &QPushButton::clicked, this, &CBedienerView::OnSave);
  connect(delete_, &QPushButton::clicked, this, &CBedienerView::OnDelete);
  // Closing goes through the document's frame so that its close handling runs; without a frame the
  // button does nothing.
  connect(close_, &QPushButton::clicked, this, [this] {
    if (doc_.frame() != nullptr) doc_.frame()->close();
  });
  // Signals raised while FillList or SelectName set the row are dropped, so only the operator's
  // picks can prompt or load a row.
  connect(list_, &QListWidget::currentRowChanged, this, [this] {
    if (!filling_) OnSelectionChanged();
  });
  // Focus leaving the name field marks a rename; see eventFilter.
  name_->installEventFilter(this);

  // Runs last, once every widget that OnInitialUpdate and SetMode touch exists.
  OnInitialUpdate();
}

// Tells the app the window is gone, then closes the set; a std::exception from closing is
// swallowed because an exception leaving a destructor would end the program.
CBedienerView::~CBedienerView() {
  app_.SetSupervisorWindowOpen(false);
  try {
    if (set_ != nullptr && set_->IsOpen()) set_->Close();
  } catch (const std::exception&) {
  }
}

void CBedienerView::OnInitialUpdate() {
  doc_.SetTitle(Q(kzv::LoadStringId(kzv::text_id::kSupervisorTitle)));
  if (set_ == nullptr) return;
  // Without service rights the set is filtered to rows whose Service field is false; with them the
  // filter is emptied.
  if (app_.HasServiceRights()) {
    set_->SetFilter({});
  } else {
    set_->SetFilter(kzv::dao::Field("Service").IsFalse());
  }
  set_->SetSort("Name");
  if (set_->IsOpen()) {
    set_->Requery();
  } else {
    set_->Open();
  }
  // FillList requeries again and leaves the cursor on the first row; with an empty set the form
  // stays blank in browse mode.
  FillList();
  if (!set_->IsEOF()) {
    set_->MoveFirst();
    ShowCurrentRow();
    SelectName(set_->m_Name);
  }
  SetMode(kBrowse);
}

// Browse turns New, Change and Delete on, Save off and makes the fields read-only; new or change
// mode does the reverse.
void CBedienerView::SetMode(Mode mode) {
  mode_ = mode;
  const bool browse = mode == kBrowse;
  new_->setEnabled(browse);
  change_->setEnabled(browse);
  delete_->setEnabled(browse);
  save_->setEnabled(!browse);
  for (QLineEdit* edit : {name_, password_, confirm_}) kzv::ShowReadOnly(edit, browse);
  // The service box is editable only while editing and only for a supervisor holding service
  // rights; SaveRecord enforces this again.
  service_->setEnabled(!browse && app_.HasServiceRights());
}

// Copies the cursor row into the form and into the baseline that IsFormModified, SaveRecord and
// RefusedAsNotShown compare with; the modified flags are cleared last so the loaded text counts as
// unchanged.
void CBedienerView::ShowCurrentRow() {
  stored_name_ = kzv::dao::RightTrim(set_->m_Name);
  stored_service_ = set_->m_Service;
  name_->setText(Q(stored_name_));
  // The stored hash is never put into a field: a password is changed only
  // by typing the new one twice.
  password_->clear();
  confirm_->clear();
  service_->setChecked(stored_service_);
  ClearModified();
}

void CBedienerView::ClearModified() {
  name_->setModified(false);
  password_->setModified(false);
  confirm_->setModified(false);
}

// Rebuilds the list from the set in its current order with filling_ set, so the clear and the adds
// trigger no selection handling; the cursor ends on the first row, or at EOF for an empty set.
void CBedienerView::FillList() {
  filling_ = true;
  list_->clear();
  set_->Requery();
  if (!set_->IsEOF()) {
    set_->MoveFirst();
    while (!set_->IsEOF()) {
      list_->addItem(Q(kzv::dao::RightTrim(set_->m_Name)));
      set_->MoveNext();
    }
    set_->MoveFirst();
  }
  filling_ = false;
}

// Linear search for an exact, case-sensitive match of the right-trimmed name against the list's
// text; returns -1 when no item matches.
int CBedienerView::RowOfName(const std::string& name) const {
  const QString wanted = Q(kzv::dao::RightTrim(name));
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->text() == wanted) return i;
  }
  return -1;
}

// Selects the row without triggering OnSelectionChanged; an unknown name leaves the selection as
// it was.
void CBedienerView::SelectName(const std::string& name) {
  const int row = RowOfName(name);
  if (row < 0) return;
  filling_ = true;
  list_->setCurrentRow(row);
  filling_ = false;
}

// Browse mode never counts as modified. The confirmation field is left out; name and password
// count only when typed into since the last ShowCurrentRow or ClearModified, and OnNew and a
// refused save set these flags by hand.
bool CBedienerView::IsFormModified() const {
  if (mode_ == kBrowse) return false;
  return service_->isChecked() != stored_service_ || name_->isModified() || password_->isModified();
}

// Mirrors SetMode's button states for the record commands; any other command is reported disabled.
bool CBedienerView::IsRecordCommandEnabled(int command) const {
  switch (command) {
    case kzv::cmd::kRecordNew:
    case kzv::cmd::kRecordChange:
    case kzv::cmd::kRecordDelete:
      return mode_ == kBrowse;
    case kzv::cmd::kRecordSave:
      return mode_ == kNew || mode_ == kChange;
    default:
      return false;
  }
}

// Routes the record commands to the handlers the buttons use; unknown commands are ignored.
void CBedienerView::OnRecordCommand(int command) {
  switch (command) {
    case kzv::cmd::kRecordNew:
      OnNew();
      break;
    case kzv::cmd::kRecordChange:
      OnChange();
      break;
    case kzv::cmd::kRecordSave:
      OnSave();
      break;
    case kzv::cmd::kRecordDelete:
      OnDelete();
      break;
    default:
      break;
  }
}

void CBedienerView::OnNew() {
  SetMode(kNew);
  name_->clear();
  password_->clear();
  confirm_->clear();
  service_->setChecked(false);
  stored_service_ = false;
  new_record_ = true;
  // Set so that SaveRecord's duplicate-name check always runs for a new supervisor.
  name_changed_ = true;
  // Marked modified so IsFormModified is true from the start and SaveRecord stores the password
  // typed, even an empty one.
  password_->setModified(true);
  name_->setFocus();
}

// Editing starts only on a name the set can find; otherwise the mode stays as it was. The baseline
// is reloaded from the found row, not from the fields.
void CBedienerView::OnChange() {
  const std::string name = kzv::dao::RightTrim(name_->text().toStdString());
  if (!set_->FindByName(name)) return;
  stored_name_ = kzv::dao::RightTrim(set_->m_Name);
  stored_service_ = set_->m_Service;
  new_record_ = false;
  name_changed_ = false;
  SetMode(kChange);
  name_->setFocus();
}

// Returns whether the input was stored; callers asking before leaving a row or closing use the
// result to stay put.
bool CBedienerView::OnSave() {
  // Compared as typed, case and all.
  if (password_->text() != confirm_->text()) {
    app_.prompter().Show(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kPasswordsDiffer),
                         kzv::PromptIcon::kExclamation);
    password_->clear();
    confirm_->clear();
    // Emptied here, not typed: a stored password stays unless a new one is
    // typed twice (a new supervisor gets the one typed, empty or not).
    password_->setModified(new_record_);
    confirm_->setModified(false);
    password_->setFocus();
    return false;
  }
  // A std::exception from SaveRecord is logged and shown, and a pending AddNew or Edit is
  // cancelled so the set does not stay in edit mode; saved stays false.
  bool saved = false;
  try {
    saved = SaveRecord();
  } catch (const std::exception& e) {
    app_.WriteLogLine(std::string("Supervisor speichern: ") + e.what());
    app_.prompter().Show(CKZVApp::kCaption, e.what(), kzv::PromptIcon::kExclamation);
    if (set_->GetEditMode() != kzv::dao::kEditNone) set_->CancelUpdate();
  }
  // A refused save keeps the form editing with the input unsaved: the next
  // save checks it again and closing asks.
  if (saved) SetMode(kBrowse);
  return saved;
}

bool CBedienerView::SaveRecord() {
  // Nothing typed counts as saved, so OnSave returns to browse mode.
  if (!IsFormModified()) return true;
  // A new supervisor always gets a password set, even an empty one; an existing one gets it only
  // when the password field was typed into.
  const bool password_typed = password_->isModified() || new_record_;
  const std::string name = kzv::dao::RightTrim(name_->text().toStdString());
  const std::string password = password_->text().toStdString();
  const bool service = service_->isChecked();
  // A refused name stays as typed, with the focus, to be put right.
  if (name.empty()) {
    // Marked modified so the form still counts as unsaved and closing still asks.
    name_->setModified(true);
    app_.prompter().Show(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kSupervisorIncomplete),
                         kzv::PromptIcon::kExclamation);
    name_->setFocus();
    return false;
  }
  // Judged as stored: right-trimmed.
  if (RefusedAsNotShown(name, password_typed ? kzv::dao::RightTrim(password) : std::string())) return false;
  // Example: with stored "abc", typing "abc  " trims to equal, so this is no rename; typing "abd"
  // sets name_changed_ and the duplicate check runs.
  if (name != stored_name_) name_changed_ = true;
  if (name_changed_ && set_->NameExists(name)) {
    app_.prompter().Show(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kSupervisorExists),
                         kzv::PromptIcon::kExclamation);
    name_->setFocus();
    return false;
  }
  // For a new record the position kept is the cursor's before AddNew; for a change it is the found
  // row's.
  long position = set_->GetAbsolutePosition();
  if (new_record_) {
    if (set_->GetRecordCount() > 0 && !set_->IsEOF()) set_->MoveLast();
    set_->AddNew();
    app_.WriteProtokollEntry(kzv::FormatStringId(kzv::text_id::kSupervisorCreated, {name}));
  } else {
    // The row shown is the one to change.
    if (!set_->FindByName(stored_name_)) return false;
    position = set_->GetAbsolutePosition();
    set_->Edit();
    app_.WriteProtokollEntry(kzv::FormatStringId(kzv::text_id::kSupervisorChanged, {name}));
  }
  set_->m_Name = name;
  // The password is passed as typed; the right-trimmed form was used only for the check above.
  if (password_typed) set_->SetPassword(password);
  // Only a supervisor with service rights hands them out.
  set_->m_Service = app_.HasServiceRights() ? service : (new_record_ ? false : stored_service_);
  set_->Update();
  ClearModified();
  new_record_ = false;
  name_changed_ = false;
  set_->SetSort("Name");
  set_->Requery();
  FillList();
  // The position is restored only when it lies within the refreshed row count, e.g. 0 to 4 for
  // five rows; FindByName then moves to the saved row, which is shown and selected.
  if (position >= 0 && position < set_->GetRecordCount()) set_->SetAbsolutePosition(position);
  if (set_->FindByName(name)) ShowCurrentRow();
  SelectName(name);
  return true;
}

// A name entered or a password typed that would not show what it is, by
// the rule kzv-admin applies too: refused with the reason, the field
// keeping its text to be put right. An empty password stays allowed.
bool CBedienerView::RefusedAsNotShown(const std::string& name, const std::string& password) {
  // A supervisor stored before keeps his name when only the password or
  // the rights change.
  std::string refusal;
  if (new_record_ || name != stored_name_) {
    refusal = kzv::ShownTextRefusal(Q(name), true, kzv::text_id::kSupervisorNameNotShown);
  }
  QLineEdit* field = name_;
  // The name is judged first; the password is judged only when the name passed and a password was
  // given, so at most one message is shown and the focus goes to that field.
  if (refusal.empty() && !password.empty()) {
    refusal = kzv::ShownTextRefusal(Q(password), false, kzv::text_id::kPasswordNotShown);
    field = password_;
  }
  if (refusal.empty()) return false;
  app_.prompter().Show(CKZVApp::kCaption, refusal, kzv::PromptIcon::kExclamation);
  field->setFocus();
  return true;
}

// Works on the trimmed name in the field, not on the list's selection.
void CBedienerView::OnDelete() {
  const std::string name = kzv::dao::RightTrim(name_->text().toStdString());
  // The logged-in supervisor cannot delete his own entry; both names are compared right-trimmed.
  if (name == kzv::dao::RightTrim(app_.SupervisorName())) {
    app_.prompter().Show(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kCurrentSupervisorNotDeleted),
                         kzv::PromptIcon::kExclamation);
    return;
  }
  const kzv::PromptAnswer answer =
      app_.prompter().Ask(CKZVApp::kCaption, kzv::FormatStringId(kzv::text_id::kDeleteSupervisor, {name}),
                          kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNoCancel);
  // No ends without deleting and clears new_record_; Cancel or any other answer ends with nothing
  // changed.
  if (answer == kzv::PromptAnswer::kNo) {
    new_record_ = false;
    return;
  }
  if (answer != kzv::PromptAnswer::kYes) return;
  try {
    if (!set_->FindByName(name)) return;
    set_->Delete();
    set_->SetSort("Name");
    set_->Requery();
    FillList();
    app_.WriteProtokollEntry(kzv::FormatStringId(kzv::text_id::kSupervisorDeleted, {name}));
    // After the refill the first remaining row is shown; with none left, the name and the service
    // box are emptied.
    if (!set_->IsEOF()) {
      set_->MoveFirst();
      SelectName(set_->m_Name);
      ShowCurrentRow();
    } else {
      name_->clear();
      service_->setChecked(false);
    }
  } catch (const std::exception& e) {
    app_.WriteLogLine(std::string("Supervisor löschen: ") + e.what());
    app_.prompter().Show(CKZVApp::kCaption, e.what(), kzv::PromptIcon::kExclamation);
  }
}

void CBedienerView::OnSelectionChanged() {
  // Saving refills the list; the row the operator picked is the one to show.
  QListWidgetItem* picked = list_->currentItem();
  const std::string picked_name = picked == nullptr ? std::string() : picked->text().toStdString();
  // Yes leaves the row only if the save succeeds, No discards the input, and any other answer
  // stays.
  if (IsFormModified()) {
    const kzv::PromptAnswer answer =
        app_.prompter().Ask(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kSaveChanges),
                            kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNoCancel);
    bool leave = answer == kzv::PromptAnswer::kNo;
    if (answer == kzv::PromptAnswer::kYes) leave = OnSave();
    if (!leave) {
      // Cancel or a refused save: the supervisor being edited stays, with
      // the input and the list's selection.
      kzv::KeepListRow(list_, RowOfName(stored_name_));
      return;
    }
    // Leaving an unsaved new supervisor drops it.
    new_record_ = false;
  }
  // An empty pick or a name the set no longer finds leaves the form's text as it was, still
  // switched to browse mode.
  if (!picked_name.empty() && set_->FindByName(picked_name)) {
    ShowCurrentRow();
    SelectName(picked_name);
  }
  ClearModified();
  SetMode(kBrowse);
}

// Asked before the frame closes; true lets it close. No closes without saving, Yes closes only
// when OnSave succeeds, and Cancel keeps it open.
bool CBedienerView::CanCloseFrame() {
  if (!IsFormModified()) return true;
  const kzv::PromptAnswer answer = app_.prompter().Ask(CKZVApp::kCaption, kzv::LoadStringId(kzv::text_id::kSaveChanges),
                                                       kzv::PromptIcon::kQuestion, kzv::PromptButtons::kYesNoCancel);
  if (answer == kzv::PromptAnswer::kCancel) return false;
  // A refused save has said why: the window stays with the input.
  if (answer == kzv::PromptAnswer::kYes) return OnSave();
  return true;
}

// On focus-out, a trimmed name that differs from the baseline marks a rename so SaveRecord runs
// the duplicate check; returning the base result lets the event reach the field.
bool CBedienerView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == name_ && event->type() == QEvent::FocusOut) {
    if (kzv::dao::RightTrim(name_->text().toStdString()) != stored_name_) name_changed_ = true;
  }
  return QWidget::eventFilter(watched, event);
}
