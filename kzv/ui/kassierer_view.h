// The cashier form: a supervisor browses, creates, changes and deletes
// cashier records, opens their weekly access times and releases the outer
// door. It works in three modes: browse (0), new record (1) and change
// record (2). Every database access runs on the GUI thread through the
// application's shared cashier and access-time recordsets.
//
// The form takes everything it needs through KassiererViewContext, so the
// frame's "Kassierer" template hosts it and the tests run it on its own.
// The frame's child window asks CanCloseFrame() (QueryClose) before it
// closes the form.
#pragma once

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "kzv/base/config.h"
#include "kzv/ui/form_view.h"
#include "kzv/ui/hands_picture.h"

class CKZVApp;
class CModuleReader;
class CScanner;
namespace kzv::db {
class CKassiererSet;
class CZutrittszeitenSet;
}  // namespace kzv::db

struct KassiererViewContext {
  CKZVApp* app = nullptr;  // events, text log, message boxes, clock, configuration
  kzv::db::CKassiererSet* kassierer = nullptr;
  kzv::db::CZutrittszeitenSet* zutritt = nullptr;

  kzv::ReaderKind reader_kind = kzv::ReaderKind::kOpticalBoard;
  bool enrollment_station = false;
  // Person separation by the separation sensor (else by the scale): the
  // weight field then shows the sensor's two stored values.
  bool uses_sensor = false;

  // Identification unit or fingerprint module.
  CScanner* scanner = nullptr;
  std::string finger_data_path;  // "<working dir>/Daten/BelvarionDaten.txt"

  // Reader module: deletes a person on the reader module, starts an
  // enrolment (false when the module refused it) and aborts what runs
  // (false when the module refused).
  std::function<void(const std::string& person)> module_delete_person;
  std::function<bool(const std::string& person)> module_enroll;
  std::function<bool()> module_abort;

  // Switches the outer door's lock output on with its energising timer.
  std::function<void()> open_outer_door;
  // The flag the access cycle reads while the form is up (set here, cleared
  // by the child window when it closes and at logout).
  std::function<void(bool)> set_cashier_editing;
  // The cashier window's open flag of the menu command; cleared when the
  // form goes away.
  std::function<void()> clear_window_open;
  // True while the control thread works on the shared cashier set; the form
  // then leaves the set open when it goes away.
  std::function<bool()> control_thread_holds_cashiers;
  // Titles the cashier document ("Kassierer").
  std::function<void(const QString&)> set_document_title;

  // Context for a site's configuration as the application read it.
  static KassiererViewContext FromApp(CKZVApp& app, kzv::db::CKassiererSet& kassierer,
                                      kzv::db::CZutrittszeitenSet& zutritt);
  // The three reader-module hooks over the site's reader.
  void UseModuleReader(CModuleReader& reader);
};

// Finger index of the form (0 left little finger .. 4 left thumb, 5 right
// thumb .. 9 right little finger) and the back ends' hand (1 left, 2 right)
// and finger (1 thumb .. 5 little finger).
void FingerOfIndex(int index, int* hand, int* finger);
int FingerIndexOf(int hand, int finger);
// "LL" .. "LT", "RT" .. "RL"; empty parts for values out of range.
std::string FingerLabel(int hand, int finger);

class CKassiererView : public QScrollArea, public CFormCommands {
  Q_OBJECT
 public:
  enum Mode { kBrowse = 0, kNewRecord = 1, kChangeRecord = 2 };

  explicit CKassiererView(const KassiererViewContext& context, QWidget* parent = nullptr);
  ~CKassiererView() override;

  // Fills the list and shows the first cashier; the frame calls it once
  // after creating the view (the constructor does not touch the database).
  void OnInitialUpdate();
  // False when the supervisor chose Cancel on the save question, or Yes and
  // the save was refused (the form keeps the input).
  bool QueryClose();

  int mode() const { return mode_; }
  // Cashier `id`'s row got fingers and a weight from the reader module's
  // enrolment: when the form shows that cashier, its fields follow, so that
  // a later save does not write the old values back.
  void OnCashierStored(int id);
  // Another window (the import) added or removed cashiers: the list is read
  // again and the shown cashier kept where it still exists.
  void OnCashiersChanged();
  bool IsModified() const;
  // The menu commands of the cashier document: New 32788, Change 32795,
  // Save 32789 and Delete 32787 (object names "m32788" ...).
  QList<QAction*> RecordActions() const;
  // The scroll size of the form for the configured reader.
  QSize ScrollSize() const;
  // The whole form without scrolling, at least the scroll size; the form
  // scrolls only vertically, so its width is also the least it takes.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // What the frame's child window and menus ask of a form.
  enum Command { kCmdDelete = 32787, kCmdNew = 32788, kCmdSave = 32789, kCmdChange = 32795 };
  bool CanCloseFrame() override { return QueryClose(); }
  bool HasUnsavedChanges() const override { return IsModified(); }
  bool IsRecordCommandEnabled(int command) const override;
  void OnRecordCommand(int command) override;

  // The record commands, as the buttons and the menu run them.
  void OnNew();
  void OnChange();
  void OnSave();
  void OnDelete();
  void OnAccessTimes();
  void OnOuterDoor();
  void OnCloseForm();

  // The date rule of the validity fields: "d.m.yyyy" or "dd.mm.yyyy", day
  // 1..31, month 1..12, year 1998..2037 (the days of the month are not
  // checked). `normalised` gets "dd.mm.yyyy".
  static bool CheckDate(const std::string& text, std::string* normalised = nullptr);

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // Finger enrolment from the form; these buttons are wired here and
  // filled in with the enrolment itself.
  virtual void OnEnrollFinger() {}
  virtual void OnDeleteFinger() {}
  virtual void OnEnrollAlarmFinger() {}
  // The reader module's "1. Finger", "2. Finger" and "Abbruch"; the
  // enrolment's result comes back later through the reader's event thread.
  virtual void OnModuleEnrollFirst() { ModuleEnroll(true); }
  virtual void OnModuleEnrollSecond() { ModuleEnroll(false); }
  virtual void OnModuleAbort();

  void ShowFingers();
  bool SaveRecord();
  void SetMode(int mode);
  const KassiererViewContext& context() const { return ctx_; }
  // For the enrolment: the record exchange with saving (the cashier set
  // positioned on the row first; false when it was refused), the fields
  // again from the current row, the selected finger's index and the form's
  // mirrors of name and ID.
  bool ExchangeRecord() { return UpdateData(true) && save_result_ == 1; }
  void ReloadFields() { UpdateData(false); }
  int SelectedFingerIndex() const { return finger_radios_ ? std::max(0, finger_radios_->checkedId()) : 0; }
  const std::string& NameMirror() const { return m_name; }
  int IdMirror() const { return m_id; }

 private:
  void BuildControls();
  QLayout* BuildListColumn();
  QLayout* BuildFieldColumn();
  QLayout* BuildFields();
  QLayout* BuildFingerColumn();
  void BuildRecordActions();
  void ConnectCommands();
  void ArrangeForReader();
  void FillList();
  void ClearForm();
  void OnSelChange();
  void OnIdFocusLost();
  void OnOneFinger();
  void ModuleEnroll(bool first);
  // The save question before the form leaves the record: true when it may
  // (nothing unsaved, saved, or given up with No), false when the record
  // stays (Cancel, or a save that was refused).
  bool AskSaveChanges();
  // The edits whose modified flag makes the record unsaved.
  std::array<QLineEdit*, 6> RecordEdits() const;
  void ClearModified();
  // The record exchange: false when a field check refused the input
  // before the record was looked at.
  bool UpdateData(bool save);
  bool ExchangeSave(int selection);
  bool TakeNumber(QLineEdit* edit, int low, int high, int* out);
  bool TakeFields();
  bool RecordRefused(int selection, std::string* valid_from, std::string* valid_to);
  void WriteRecord(bool adding, const std::string& valid_from, const std::string& valid_to);
  bool RowDiffers(const std::string& valid_from, const std::string& valid_to) const;
  void ShowSavedRecord(bool adding, int selection);
  bool IsValidDate(QLineEdit* edit);
  bool RefuseDuplicate(int id, const std::string& name, int selection);
  void CreateDefaultAccessTimes();
  void DeleteFingersOfCashier(const std::string& name);
  kzv::db::CZutrittszeitenSet& DeleteAccessRows(int id);
  void SelectListEntry(int index);
  int ListEntryOfId(int id) const;
  static int IdOfEntry(const QString& text);
  void Refuse(const std::string& text, QWidget* focus);
  void Event(unsigned string_id, const std::string& name, long id);
  // Runs a command; what it throws is shown and logged instead of leaving
  // the event loop.
  void Guarded(const std::function<void()>& command);
  bool UsesScanner() const;

  KassiererViewContext ctx_;

  // Mirrors of the record's fields.
  bool m_locked = false;
  std::string m_name;
  std::string m_valid_to;
  std::string m_valid_from;
  int m_id = 1;
  int m_weight = 0;
  bool m_fingers = false;
  bool m_one_finger = false;
  int m_selected_finger = 6;
  int m_measurement2 = 0;

  bool new_record_ = false;
  bool id_changed_ = false;
  bool duplicate_hit_ = false;
  int list_index_ = -1;
  int save_result_ = 0;
  int mode_ = kBrowse;

  QWidget* form_ = nullptr;
  QLineEdit* id_edit_ = nullptr;                 // 1104
  QLineEdit* name_edit_ = nullptr;               // 1111
  QLineEdit* weight_edit_ = nullptr;             // 1120
  QLineEdit* measurement2_edit_ = nullptr;       // 1125
  QLabel* weight_label_ = nullptr;               // 1265
  QLabel* measurement2_label_ = nullptr;         // 1266
  QLineEdit* valid_from_edit_ = nullptr;         // 1113
  QLineEdit* valid_to_edit_ = nullptr;           // 1114
  QCheckBox* locked_check_ = nullptr;            // 1117
  QCheckBox* fingers_check_ = nullptr;           // 1116
  QCheckBox* one_finger_check_ = nullptr;        // 1185
  QLabel* fingers_label_ = nullptr;              // 1239
  QLabel* one_finger_label_ = nullptr;           // 1240
  QListWidget* list_ = nullptr;                  // 1122
  QPushButton* new_button_ = nullptr;            // 1109
  QPushButton* change_button_ = nullptr;         // 1112
  QPushButton* save_button_ = nullptr;           // 1107
  QPushButton* delete_button_ = nullptr;         // 1110
  QPushButton* times_button_ = nullptr;          // 1108
  QWidget* module_group_ = nullptr;              // 1192
  QPushButton* module_first_ = nullptr;          // 1115
  QPushButton* module_second_ = nullptr;         // 1118
  QPushButton* module_abort_ = nullptr;          // 1121
  QPushButton* door_left_ = nullptr;             // 1123
  QPushButton* door_right_ = nullptr;            // 1124
  QPushButton* close_left_ = nullptr;            // 1186
  QPushButton* close_right_ = nullptr;           // 1187
  QWidget* finger_group_ = nullptr;              // 1238
  kzv::HandsPicture* hands_ = nullptr;           // 1201
  QButtonGroup* finger_radios_ = nullptr;        // 1203..1212
  std::array<QLabel*, 10> enrolled_markers_{};   // 1228..1237
  std::array<QLabel*, 10> alarm_markers_{};      // 1254..1263
  QPushButton* enroll_button_ = nullptr;         // 1216
  QPushButton* delete_finger_button_ = nullptr;  // 1217
  QPushButton* alarm_button_ = nullptr;          // 1218
  QAction* new_action_ = nullptr;
  QAction* change_action_ = nullptr;
  QAction* save_action_ = nullptr;
  QAction* delete_action_ = nullptr;
};
