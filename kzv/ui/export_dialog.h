// Dialog 176: export of chosen cashiers into a cashier export file, or
// import of the chosen lines of one. The list shows every cashier (export)
// or every line of the file (import), each checked; "Alle auswählen"
// checks or unchecks them all. Files are chosen through injected choosers.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "kzv/database/cashier_transfer.h"

class CKZVApp;
class QCheckBox;
class QPushButton;
class QTableWidget;

struct ExportDialogContext {
  CKZVApp* app = nullptr;  // events, text log, messages, working folder
  kzv::dao::Database* database = nullptr;
  kzv::db::TransferLayout layout = kzv::db::TransferLayout::kScale;
  std::string finger_data_path;  // "<working dir>/Daten/BelvarionDaten.txt"
  // Choose a file: caption, folder, filter, default suffix (and, for
  // saving, the initial name). Empty for Cancel.
  std::function<QString(const QString&, const QString&, const QString&, const QString&)> choose_open;
  std::function<QString(const QString&, const QString&, const QString&, const QString&, const QString&)> choose_save;
  // Reloads the scanner's references after an import (identification unit
  // and fingerprint module); throws what the scanner throws.
  std::function<void()> reload_scanner;
  std::string scanner_port_text;  // named when the reload fails
  // The cashier list of an open cashier form is read again.
  std::function<void()> cashiers_changed;
};

class CExportDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDialogId = 176;

  CExportDlg(const ExportDialogContext& context, bool export_mode, QWidget* parent = nullptr);

  // Fills the list; in import mode asks for the file first. False when the
  // dialog is not to run (the file was not chosen, or it is invalid: its
  // message was shown).
  bool OnInitDialog();

  void OnExport();
  void OnImport();
  void OnSelectAll();

  QTableWidget* list() const { return list_; }
  QCheckBox* select_all() const { return select_all_; }
  QPushButton* export_button() const { return export_; }
  QPushButton* import_button() const { return import_; }
  const std::string& import_path() const { return import_path_; }

  // The folder files are chosen in: "<working dir>/Daten" (found whatever
  // its case).
  static std::string DataFolder(const std::string& working_dir);

 private:
  void AddRow(const QString& id, const QString& name);
  bool Checked(int row) const;
  // The import checks of one line: the cashier form's rules for number,
  // name (its trailing blanks dropped), dates and sensor bytes. Empty when
  // usable.
  std::string CheckImported(const kzv::db::TransferCashier& cashier) const;
  // Takes the access-time entries the access check could not use out of
  // the cashier; what was taken, as written in the file.
  static std::vector<std::string> DropUnusableTimes(kzv::db::TransferCashier& cashier);
  bool AppendFingerLines(const kzv::db::TransferCashier& cashier);
  void ReloadScanner();
  void ShowMessage(const std::string& text, const char* caption = nullptr);

  ExportDialogContext ctx_;
  const bool export_mode_;
  QTableWidget* list_ = nullptr;
  QCheckBox* select_all_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* import_ = nullptr;
  std::string import_path_;
  std::vector<std::string> import_lines_;  // the non-empty lines, row by row
};
