// KZV: the controller program of the cash-office mantrap.
#include <QApplication>

#include <filesystem>

#include "kzv/ui/kzv_frame_app.h"
#include "kzv/ui/qt_prompter.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  // Every file of the site is found from the folder KZV was started in.
  std::error_code ec;
  std::string working_dir = std::filesystem::current_path(ec).string();
  if (ec) working_dir = ".";
  kzv::QtPrompter prompter;
  CKZVFrameApp app(working_dir, prompter, CKZVFrameApp::Options{});
  return app.Run();
}
