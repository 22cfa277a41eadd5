/*
 * Turns the program's prompt requests into a QMessageBox and its answer back into a PromptAnswer.
 * The two ToQt overloads pick the icon and the button set. The kButtons table supplies both the
 * German button texts and the mapping from the clicked button to the answer. Ask always runs the
 * box on the thread that owns the QCoreApplication; a caller on any other thread waits on a
 * blocking queued call. With no application object, or on the offscreen platform, the result is
 * DismissAnswer for the request's button set.
 */
#include "kzv/ui/qt_prompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <cstdio>

namespace kzv {
namespace {

// kNone, and any value the switch does not list, falls through to NoIcon.
QMessageBox::Icon ToQt(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::kInformation:
      return QMessageBox::Information;
    case PromptIcon::kExclamation:
      return QMessageBox::Warning;
    case PromptIcon::kQuestion:
      return QMessageBox::Question;
    case PromptIcon::kStop:
      return QMessageBox::Critical;
    case PromptIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonText {
  QMessageBox::StandardButton button;
  const char* text;
  PromptAnswer answer;
};

// MakeMessageBox sets the button texts from this table, and AskOnGuiThread maps exec()'s result
// back through it. A standard button missing here would keep Qt's text and could only ever be
// answered as a dismissal.
constexpr ButtonText kButtons[] = {
    {QMessageBox::Ok, "OK", PromptAnswer::kOk},
    {QMessageBox::Yes, "&Ja", PromptAnswer::kYes},
    {QMessageBox::No, "&Nein", PromptAnswer::kNo},
    {QMessageBox::Retry, "&Wiederholen", PromptAnswer::kRetry},
    {QMessageBox::Cancel, "Abbrechen", PromptAnswer::kCancel},
};

// A value outside the listed sets gives a lone Ok button.
QMessageBox::StandardButtons ToQt(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::kOk:
      return QMessageBox::Ok;
    case PromptButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case PromptButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case PromptButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case PromptButtons::kRetryCancel:
      return QMessageBox::Retry | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

// Creates and runs a widget, so it must only be called on the GUI thread; Ask guarantees this.
PromptAnswer AskOnGuiThread(const PromptRequest& request) {
  // Without a screen nobody could answer: the text goes to standard error
  // and the box counts as closed.
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return DismissAnswer(request.buttons);
  }
  const std::unique_ptr<QMessageBox> box = MakeMessageBox(request, QApplication::activeWindow());
  const int result = box->exec();
  // exec() returns the StandardButton value of the clicked button; a result that matches no entry
  // here counts as a dismissal.
  for (const ButtonText& entry : kButtons) {
    if (result == entry.button) return entry.answer;
  }
  return DismissAnswer(request.buttons);
}

}  // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(const PromptRequest& request, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(ToQt(request.icon), QString::fromStdString(request.caption),
                                           QString::fromStdString(request.text), ToQt(request.buttons), parent);
  for (const ButtonText& entry : kButtons) {
    if (QAbstractButton* b = box->button(entry.button)) b->setText(QString::fromUtf8(entry.text));
  }
  // Only the Yes/No set gets an explicit escape button, so Escape answers No; the other sets keep
  // QMessageBox's own choice.
  if (request.buttons == PromptButtons::kYesNo) box->setEscapeButton(QMessageBox::No);
  return box;
}

PromptAnswer QtPrompter::Ask(const PromptRequest& request) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return DismissAnswer(request.buttons);
  // On the GUI thread the box runs directly; a blocking queued call to the calling thread itself
  // would never return.
  if (QThread::currentThread() == app->thread()) return AskOnGuiThread(request);
  // Preset to the dismissal answer in case the queued call does not run. Capturing by reference is
  // sound because BlockingQueuedConnection returns only after the lambda has finished.
  PromptAnswer answer = DismissAnswer(request.buttons);
  QMetaObject::invokeMethod(
      app, [&] { answer = AskOnGuiThread(request); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace kzv
