// Qt's own dialogs in German once the program has loaded Qt's
// translations: the print dialog (its PDF file in the site folder), a file
// dialog and a message box, each with a screenshot.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QStringList>
#include <QTemporaryDir>

#include "kzv/testsupport/frame_fixture.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/list_print.h"
#include "kzv/ui/qt_translations.h"

namespace kzv::frame_testing {
namespace {

// Collects the texts of the visible buttons first, then of the visible labels. Hidden children,
// such as the widgets of pages not shown, are left out, so a stale English text there neither
// passes nor fails a check.
QStringList Texts(const QWidget* dialog) {
  QStringList texts;
  for (const auto* b : dialog->findChildren<QAbstractButton*>()) {
    if (b->isVisible()) texts << b->text();
  }
  for (const auto* l : dialog->findChildren<QLabel*>()) {
    if (l->isVisible()) texts << l->text();
  }
  return texts;
}

class QtDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    // When the translations fail to load, every test stops here instead of checking Qt's English
    // texts.
    ASSERT_TRUE(InstallQtTranslations(*qApp)) << "qt6-translations-l10n is installed by scripts/install-deps";
    ASSERT_TRUE(site_.isValid());
  }
  // Each test gets a fresh folder, which QTemporaryDir removes when the fixture goes.
  QTemporaryDir site_;
};

TEST_F(QtDialogsTest, PrintDialogIsGermanAndPrintsToAFileInTheSiteFolder) {
  CListPrintJob job;
  job.SetOutputFolder(site_.path());
  QStringList texts;
  QString file;
  // Any other modal that opens first is closed. For the print dialog the handler records its texts
  // and the "filename" field, saves a screenshot and rejects the dialog, which cancels the print.
  OnNextModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QPrintDialog*>(modal);
    if (dialog == nullptr) {
      modal->close();
      return;
    }
    texts = Texts(dialog);
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("filename"))) file = edit->text();
    testsupport::SaveScreenshot(dialog, QStringLiteral("qt_print_dialog_de"));
    dialog->reject();
  });
  job.Print(nullptr);
  for (const char* text : {"&Drucken", "Abbrechen", "&Eigenschaften", "&Einstellungen >>"}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << ": " << texts.join(" | ").toStdString();
  }
  // The English originals must be absent too; this catches a dialog that shows both languages.
  for (const char* english : {"&Print", "Cancel", "P&roperties", "&Options >>"}) {
    EXPECT_FALSE(texts.contains(QString::fromUtf8(english))) << english;
  }
  // The print-to-file path must be the site folder joined with the job's document name plus
  // ".pdf"; an empty `file` means the field was not found.
  EXPECT_EQ(file, QDir(site_.path()).filePath(job.document_name() + QStringLiteral(".pdf")));
}

TEST_F(QtDialogsTest, FileDialogAndMessageBoxAreGerman) {
  QFileDialog files(nullptr, QStringLiteral("Archiv-Protokoll"), site_.path(),
                    QStringLiteral("Protokoll-Datei (*.txt)"));
  files.setAcceptMode(QFileDialog::AcceptOpen);
  files.setFileMode(QFileDialog::ExistingFile);
  // Showing the dialog and processing events makes its children visible, and Texts only counts
  // visible widgets.
  files.show();
  QApplication::processEvents();
  const QStringList file_texts = Texts(&files);
  for (const char* text : {"&Öffnen", "Abbrechen", "Suchen in:", "Datei&name:", "Dateien des Typs:"}) {
    EXPECT_TRUE(file_texts.contains(QString::fromUtf8(text))) << text << ": " << file_texts.join(" | ").toStdString();
  }
  // Qt lays this dialog out itself (its icon buttons a fixed size); the
  // screenshot shows the German texts whole.
  testsupport::SaveScreenshot(&files, QStringLiteral("qt_file_dialog_de"));

  // These are Qt's own translated texts for the standard buttons, not the texts MakeMessageBox
  // sets, so "Wiederholen" appears here without an accelerator.
  QMessageBox box(QMessageBox::Question, QStringLiteral("KZV"), QStringLiteral("Änderungen speichern?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Retry);
  box.show();
  QApplication::processEvents();
  const QStringList box_texts = Texts(&box);
  for (const char* text : {"&Ja", "&Nein", "Abbrechen", "Wiederholen"}) {
    EXPECT_TRUE(box_texts.contains(QString::fromUtf8(text))) << text << ": " << box_texts.join(" | ").toStdString();
  }
  testsupport::SaveScreenshot(&box, QStringLiteral("qt_message_box_de"));
}

}  // namespace
}  // namespace kzv::frame_testing
