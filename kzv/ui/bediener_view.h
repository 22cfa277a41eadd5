// The supervisor window: the list of supervisors and the form to add,
// change and delete them. A supervisor without service rights sees and
// edits only supervisors without them.
#pragma once

#include <QWidget>
#include <string>

#include "kzv/ui/form_view.h"

class CFrameHost;
class CKZVDoc;
class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kzv::db {
class CBedienerSet;
}

class CBedienerView : public QWidget, public CFormCommands {
  Q_OBJECT
 public:
  enum Mode { kBrowse = 0, kNew = 1, kChange = 2 };

  CBedienerView(CFrameHost& app, CKZVDoc& doc, QWidget* parent = nullptr);
  ~CBedienerView() override;

  // CFormCommands
  bool CanCloseFrame() override;
  bool HasUnsavedChanges() const override { return IsFormModified(); }
  bool IsRecordCommandEnabled(int command) const override;
  void OnRecordCommand(int command) override;

  void OnNew();
  void OnChange();
  // False when the input was refused; the form then stays in its mode.
  bool OnSave();
  void OnDelete();

  Mode mode() const { return mode_; }
  bool IsFormModified() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnInitialUpdate();
  void SetMode(Mode mode);
  void ShowCurrentRow();
  void FillList();
  int RowOfName(const std::string& name) const;
  void SelectName(const std::string& name);
  void OnSelectionChanged();
  void ClearModified();
  // Takes the form data into the table; false when they were refused.
  bool SaveRecord();
  // Refuses (with its message) a name, or a password typed (empty: none),
  // that would not show what it is.
  bool RefusedAsNotShown(const std::string& name, const std::string& password);

  CFrameHost& app_;
  CKZVDoc& doc_;
  kzv::db::CBedienerSet* set_;
  QLineEdit* name_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QCheckBox* service_;
  QListWidget* list_;
  QPushButton* new_;
  QPushButton* change_;
  QPushButton* save_;
  QPushButton* delete_;
  QPushButton* close_;

  Mode mode_ = kBrowse;
  bool new_record_ = false;
  bool name_changed_ = false;
  std::string stored_name_;
  bool stored_service_ = false;
  bool filling_ = false;
};
