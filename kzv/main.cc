// KZV: the controller program of the cash-office mantrap.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "kzv/ui/event_loop_sleeper.h"
#include "kzv/ui/kzv_frame_app.h"
#include "kzv/ui/main_frame.h"
#include "kzv/ui/qt_prompter.h"
#include "kzv/ui/qt_translations.h"

namespace {

int g_signal_fds[2] = {-1, -1};

void OnTerminate(int) {
  const char byte = 1;
  // Only a write is safe here; the GUI thread does the rest.
  [[maybe_unused]] ssize_t n = ::write(g_signal_fds[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The site's files hold cashiers, events and password hashes: owner-only
  // whatever umask KZV was started with.
  ::umask(077);
  QApplication qt(argc, argv);
  if (!kzv::InstallQtTranslations(qt)) {
    std::fprintf(stderr, "kzv: Qt's German translations are missing (qt6-translations-l10n)\n");
  }
  // Every file of the site is found from the folder KZV was started in.
  std::error_code ec;
  std::string working_dir = std::filesystem::current_path(ec).string();
  if (ec) working_dir = ".";
  kzv::QtPrompter prompter;
  CKZVFrameApp app(working_dir, prompter, CKZVFrameApp::Options{});

  // A service manager's stop (or Ctrl+C on a terminal) ends KZV as
  // Ctrl+Alt+X does, so that the threads stop and "Programmende" is logged.
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void()> close_program;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_fds) == 0) {
    notifier = std::make_unique<QSocketNotifier>(g_signal_fds[1], QSocketNotifier::Read);
    close_program = [&app, &close_program] {
      // Not from inside a device wait that serves events: the devices it
      // waits on would be gone when it returns.
      if (kzv::EventLoopSleeper::Serving()) {
        QTimer::singleShot(50, close_program);
      } else if (app.main_frame() != nullptr) {
        app.main_frame()->CloseProgram();
      }
    };
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [&close_program] {
      char byte;
      [[maybe_unused]] ssize_t n = ::read(g_signal_fds[1], &byte, 1);
      close_program();
    });
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }
  return app.Run();
}
