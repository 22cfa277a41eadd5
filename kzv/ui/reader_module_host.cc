/*
 * Serves the two C hooks a reader-module plug-in looks up by name. Both hooks forward to the one
 * ReaderModuleHost held in g_host under g_mu. A notice is copied into a lambda queued on posts_,
 * so the plug-in's thread returns at once. The box is shown later from that object's event loop,
 * and only if showing_ still holds then. Log lines go to log_ on the calling thread itself.
 */
#include "kzv/ui/reader_module_host.h"

#include <QMetaObject>
#include <mutex>
#include <utility>

#include "plugins/reader_module.h"

namespace kzv {

namespace {

namespace rm = reader_module;

// The installed host; a hook call holds the lock, so the host never goes
// while one runs.
std::mutex g_mu;
// The most recently constructed host wins. The destructor clears the pointer only when it still
// points to itself.
ReaderModuleHost* g_host = nullptr;

PromptIcon FromPlugIn(int icon) {
  switch (icon) {
    case rm::kIconInformation:
      return PromptIcon::kInformation;
    case rm::kIconExclamation:
      return PromptIcon::kExclamation;
    case rm::kIconQuestion:
      return PromptIcon::kQuestion;
    case rm::kIconStop:
      return PromptIcon::kStop;
    default:
      return PromptIcon::kNone;
  }
}

}  // namespace

ReaderModuleHost::ReaderModuleHost(Prompter& prompter, std::function<void(const std::string&)> log,
                                   std::function<bool()> showing)
    : prompter_(prompter), log_(std::move(log)), showing_(std::move(showing)), posts_(std::make_unique<QObject>()) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_host = this;
}

ReaderModuleHost::~ReaderModuleHost() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_host == this) g_host = nullptr;
}

bool ReaderModuleHost::Post(const std::string& caption, const std::string& text, PromptIcon icon) {
  // The lambda captures `this`. Queued calls that have not run yet are dropped when posts_ is
  // destroyed with the host, so they never touch a host that no longer exists.
  QMetaObject::invokeMethod(
      posts_.get(),
      [this, caption, text, icon] {
        if (showing_()) prompter_.Show(caption, text, icon);
      },
      Qt::QueuedConnection);
  return true;
}

bool ReaderModuleHost::Log(const std::string& text) {
  // An empty log function makes the hook answer 0.
  if (!log_) return false;
  log_(text);
  return true;
}

}  // namespace kzv

// The hooks a plug-in looks up by name; the program exports them.
extern "C" __attribute__((visibility("default"))) int ReaderModuleHostMessage(const char* caption, const char* text,
                                                                              int icon) {
  // Null strings are refused before the lock is taken. A result of 0 is what the plug-in gets
  // whenever no host takes the notice.
  if (caption == nullptr || text == nullptr) return 0;
  std::lock_guard<std::mutex> lock(kzv::g_mu);
  return kzv::g_host != nullptr && kzv::g_host->Post(caption, text, kzv::FromPlugIn(icon)) ? 1 : 0;
}

extern "C" __attribute__((visibility("default"))) int ReaderModuleHostLog(const char* text) {
  if (text == nullptr) return 0;
  std::lock_guard<std::mutex> lock(kzv::g_mu);
  return kzv::g_host != nullptr && kzv::g_host->Log(text) ? 1 : 0;
}
