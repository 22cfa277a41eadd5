// The event-log window: the rows of the log table (the current log) or of
// one exported log file (an archive log) in a four-column list, sorted by a
// click on a column head, refreshed with F5, printed as a table, and the
// report bitmap an event names opened with a double click.
#pragma once

#include <QAbstractTableModel>
#include <string>
#include <vector>

#include "kzv/ui/form_view.h"
#include "kzv/ui/list_view_ex.h"
#include "kzv/ui/protokoll_rows.h"

class CFrameHost;
class CKZVDoc;

namespace kzv::db {
class CProtokollSet;
}

class CProtokollModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  void SetRows(std::vector<kzv::protokoll::Row> rows);
  std::vector<kzv::protokoll::Row>& rows() { return rows_; }
  const std::vector<kzv::protokoll::Row>& rows() const { return rows_; }
  void Reordered();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<kzv::protokoll::Row> rows_;
};

class CProtokollView : public CListViewEx, public CFormCommands {
  Q_OBJECT
 public:
  // Column heads and their widths on screen.
  static constexpr int kColumnWidths[kzv::protokoll::kColumnCount] = {80, 80, 80, 400};

  CProtokollView(CFrameHost& app, CKZVDoc& doc, QWidget* parent = nullptr);
  ~CProtokollView() override;

  void SetRecordSet(kzv::db::CProtokollSet* set) { set_ = set; }
  void SetArchiveMode(int archive) { archive_ = archive != 0; }
  void SetArchiveFile(const std::string& path) { archive_file_ = path; }
  bool archive_mode() const { return archive_; }
  void SetDocTitle(const QString& title);
  // Reloads the list: 1, or 0 when the archive file is not a log file.
  int FillList();

  void OnColumnClick(int column);
  // Opens the report bitmap the row's event text names.
  void OpenReportBitmapOfRow(int row);
  void OnReportBitmap();
  void OnPrint();

  // CFormCommands: refresh, report bitmap and print.
  bool HasRecordCommands() const override { return false; }
  bool IsRecordCommandEnabled(int command) const override;
  void OnRecordCommand(int command) override;

  const CProtokollModel& model_rows() const { return model_; }
  // Sort state of every event-log window of the program.
  static int last_sorted_column() { return sort_column_; }
  static bool sort_ascending() { return sort_ascending_; }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool FillFromTable(std::vector<kzv::protokoll::Row>* rows);

  CFrameHost& app_;
  CKZVDoc& doc_;
  CProtokollModel model_;
  kzv::db::CProtokollSet* set_ = nullptr;
  bool archive_ = false;
  std::string archive_file_;

  static int sort_column_;
  static bool sort_ascending_;
};
