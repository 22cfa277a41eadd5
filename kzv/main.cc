// KZV: the controller program of the cash-office mantrap.
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <filesystem>

#include "kzv/ui/kzv_frame_app.h"
#include "kzv/ui/qt_prompter.h"
#include "kzv/ui/qt_translations.h"

int main(int argc, char** argv) {
  // A service manager's stop, Ctrl+C, the terminal closing and Ctrl+\ end
  // KZV through its end path, whatever it is doing: held back from here on
  // in this thread and in every thread it starts, they wait on the
  // descriptor below until the program takes them, and none can end the
  // process with the releases on the card as they are.
  sigset_t end_signals;
  sigemptyset(&end_signals);
  for (const int s : CKZVFrameApp::kEndSignals) sigaddset(&end_signals, s);
  pthread_sigmask(SIG_BLOCK, &end_signals, nullptr);
  const int end_signal_fd = ::signalfd(-1, &end_signals, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without the descriptor nothing would take them: they end KZV as before.
  if (end_signal_fd < 0) pthread_sigmask(SIG_UNBLOCK, &end_signals, nullptr);

  // A terminal closed under KZV leaves its standard error with nobody
  // reading: a line written there fails instead of ending KZV past its end
  // path.
  ::signal(SIGPIPE, SIG_IGN);

  // The site's files hold cashiers, events and password hashes: owner-only
  // whatever umask KZV was started with.
  ::umask(077);
  QApplication qt(argc, argv);
  if (!kzv::InstallQtTranslations(qt)) {
    std::fprintf(stderr, "kzv: Qt's German translations are missing (qt6-translations-l10n)\n");
  }
  if (end_signal_fd < 0) std::fprintf(stderr, "kzv: signals end the program without its end path\n");
  // Every file of the site is found from the folder KZV was started in.
  std::error_code ec;
  std::string working_dir = std::filesystem::current_path(ec).string();
  if (ec) working_dir = ".";
  kzv::QtPrompter prompter;
  CKZVFrameApp::Options options;
  options.end_signal_fd = end_signal_fd;
  CKZVFrameApp app(working_dir, prompter, std::move(options));
  return app.Run();
}
