// A progress bar in the first pane of the main window's status bar, after
// a label that the status bar shows as its text.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QRect>
#include <QStatusBar>
#include <QString>

class QMainWindow;

class CProgressBar : public QObject {
  Q_OBJECT
 public:
  CProgressBar() = default;
  ~CProgressBar() override;

  // The status bar of `window`; null when it has none.
  static QStatusBar* GetStatusBar(QMainWindow* window);

  // False when there is no status bar.
  bool Create(QMainWindow* window, const QString& label, int percent, int maximum, bool smooth);
  void SetRange(int lower, int upper, int step);
  void SetStep(int step);
  void StepIt();
  // Hides the bar and puts "Bereit" back into the status bar.
  void Clear();

  bool exists() const { return bar_ != nullptr; }
  QProgressBar* bar() const { return bar_; }
  QRect last_rect() const { return last_rect_; }
  // The rectangle of the bar in the status bar's first pane.
  static QRect PlaceInPane(const QRect& pane, int label_width, int blank_width, int percent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Place();

  QPointer<QStatusBar> status_bar_;
  QPointer<QProgressBar> bar_;
  QString label_;
  int percent_ = 100;
  int step_ = 1;
  QRect last_rect_;
};
