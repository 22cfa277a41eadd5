// "Zutrittszeiten": the weekly access windows of one cashier in a grid of
// seven weekday columns. The caller reads the week model after OK and
// replaces the cashier's "Zutritt" rows by it; Cancel leaves them alone.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>
#include <string>
#include <vector>

#include "kzv/ui/access_time_dialog_model.h"
#include "kzv/ui/edit_list_ctrl.h"

namespace kzv {
class Prompter;
}
namespace kzv::db {
class CZutrittszeitenSet;
}

class CAccessTimeDlg : public QDialog, public IEditListOwner {
  Q_OBJECT
 public:
  static constexpr int kGridRows = 10;
  static constexpr int kColumnWidth = 77;

  CAccessTimeDlg(QWidget* parent, kzv::db::CZutrittszeitenSet& zutritt, kzv::Prompter& prompter);

  // Set by the caller before the dialog opens.
  QString m_IdText;
  QString m_Name;

  // Fills the grid from the access-time set; runs when the dialog is first
  // shown.
  void InitDialog();
  void SetCell(int column, int row, const QString& text) override;

  const AccessWeek& week() const { return week_; }
  CEditListCtrl* grid() const { return grid_; }

  // Stores an open cell first; windows left without times are dropped,
  // and the supervisor is told which.
  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  // Columns as wide as a time span and their day need at the opening size.
  void FitColumns();

  // "Montag, Zeile 2 (08:00 - 12:00)" for each window the grid showed at
  // opening that OK will not store.
  std::vector<std::string> DroppedWindows();

  kzv::db::CZutrittszeitenSet& zutritt_;
  kzv::Prompter& prompter_;
  CEditListCtrl* grid_;
  QLineEdit* id_edit_;
  QLineEdit* name_edit_;
  AccessWeek week_;
  struct Loaded {
    int day;
    int row;
    std::string span;
  };
  std::vector<Loaded> loaded_;  // the windows as the set gave them
  bool initialised_ = false;
};
