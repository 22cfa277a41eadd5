// Printing a report list as a table: a page head with title and page
// number, framed column heads and cells, and a foot with the date.
// CListPrintJob runs the job (print dialog, page loop, stop between pages);
// CListPrint lays out and draws the pages of one list.
#pragma once

#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QPrinter;
class QTreeView;
class QWidget;

// The pages the operator chose. `to` may lie below `from` (printed
// backwards); kAllPages runs to the last page.
struct CPrintInfo {
  static constexpr int kAllPages = 0;
  static constexpr int kNoCount = 65535;
  int from = 1;
  int to = kAllPages;
  int last_page = 1;  // worked out when printing begins
};

// The paper and orientation the operator chose last, in the page setup or
// in a print dialog: kept for the program's run and given to every print.
class CPrinterSetup {
 public:
  // Nothing chosen yet leaves the printer's own defaults.
  void ApplyTo(QPrinter& printer) const;
  void TakeFrom(const QPrinter& printer);

 private:
  std::optional<QPageSize> page_size_;
  QPageLayout::Orientation orientation_ = QPageLayout::Portrait;
};

class CListPrintJob {
 public:
  // Sets up the printer (and the pages) for the operator; false for Cancel.
  using DialogRunner = std::function<bool(QPrinter& printer, CPrintInfo& info, QWidget* parent)>;
  using MessageSink = std::function<void(const std::string& text)>;

  static constexpr const char* kStartFailedText = "Der Druckauftrag konnte nicht gestartet werden.";

  CListPrintJob();
  virtual ~CListPrintJob();

  // The whole job; failures end it with their message.
  void Print(QWidget* parent);
  // Qt's print dialog with the page range and printing to a file: the
  // print dialog step without a runner of its own.
  static bool RunPrintDialog(QPrinter& printer, CPrintInfo& info, QWidget* parent);

  void SetDialogRunner(DialogRunner runner) { dialog_runner_ = std::move(runner); }
  void SetMessageSink(MessageSink sink) { message_ = std::move(sink); }
  // Where printing to a PDF file puts the file unless the operator says
  // otherwise (Qt's own default is the home folder).
  void SetOutputFolder(const QString& folder) { output_folder_ = folder; }
  const QString& document_name() const { return document_name_; }
  // Pages in the order they were printed by the last job.
  const std::vector<int>& printed_pages() const { return printed_pages_; }

 protected:
  virtual void PrintPage(QPainter& painter, QPrinter& printer, int page) {
    (void)painter;
    (void)printer;
    (void)page;
  }
  virtual void EndPrinting() {}
  virtual void BeginPrinting(QPrinter& printer, CPrintInfo& info) {
    (void)printer;
    (void)info;
  }
  // False: nothing to print, or the dialog was cancelled.
  virtual bool PreparePrinting(QPrinter& printer, CPrintInfo& info, QWidget* parent);
  // The print dialog step.
  bool DoPrintDialog(QPrinter& printer, CPrintInfo& info, QWidget* parent);

 private:
  // Lets waiting messages through between pages; false to stop (the
  // printing window is gone or the program is ending).
  bool KeepGoing(const QPointer<QWidget>& parent) const;
  void Message(const char* text) const;

  QString document_name_;
  QString output_folder_;
  DialogRunner dialog_runner_;
  MessageSink message_;
  std::vector<int> printed_pages_;
};

class CListPrint : public CListPrintJob {
 public:
  static constexpr int kMarginMm = 10;
  static constexpr int kHeadPt = 12;
  static constexpr int kFootPt = 8;
  static constexpr int kBodyPt = 8;
  static constexpr const char* kSampleText = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

  explicit CListPrint(QTreeView* list);
  ~CListPrint() override;

  void SetTitle(const QString& title) { title_ = title; }
  void SetDate(const QString& date) { date_ = date; }
  // printf form with the page and the page count, as "Seite %d von %d".
  void SetPageFormat(const std::string& format) { page_format_ = format; }

  // What the last job worked out, in device units.
  int rows_per_page() const { return rows_per_page_; }
  int body_line_height() const { return body_height_; }
  int last_page() const { return last_page_; }
  const std::vector<int>& column_edges() const { return edges_; }

 protected:
  bool PreparePrinting(QPrinter& printer, CPrintInfo& info, QWidget* parent) override;
  void BeginPrinting(QPrinter& printer, CPrintInfo& info) override;
  void PrintPage(QPainter& painter, QPrinter& printer, int page) override;

 private:
  struct Column {
    int width = 0;  // on screen
    Qt::Alignment alignment{};
    QString head;  // at most 127 characters
  };
  QString PageLine(int page) const;

  QPointer<QTreeView> list_;
  QString title_;
  QString date_;
  std::string page_format_ = "Seite %d von %d";
  QFont head_font_;
  QFont foot_font_;
  QFont body_font_;
  std::vector<Column> columns_;
  std::vector<int> edges_;  // column count + 1 right edges, the first 0
  int row_count_ = 0;
  int rows_per_page_ = 1;
  int last_page_ = 1;
  int head_height_ = 0;
  int foot_height_ = 0;
  int body_height_ = 0;
  int top_height_ = 0;  // page head and column heads, plus 2
  QRect area_;          // the page less its margins
};
