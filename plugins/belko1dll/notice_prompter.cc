#include "plugins/belko1dll/notice_prompter.h"

#include <dlfcn.h>

#include <cstdio>

#include "plugins/reader_module.h"

namespace belko {

namespace rm = reader_module;

namespace {

// Looked up at every call: the host's program has the function or not,
// and a lookup is cheap beside a message box.
template <typename F>
F HostFunction(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

int ToHost(kzv::PromptIcon icon) {
  switch (icon) {
    case kzv::PromptIcon::kInformation:
      return rm::kIconInformation;
    case kzv::PromptIcon::kExclamation:
      return rm::kIconExclamation;
    case kzv::PromptIcon::kQuestion:
      return rm::kIconQuestion;
    case kzv::PromptIcon::kStop:
      return rm::kIconStop;
    case kzv::PromptIcon::kNone:
      break;
  }
  return rm::kIconNone;
}

}  // namespace

NoticePrompter::NoticePrompter(std::string debug_socket) : debug_(std::move(debug_socket)) {}

kzv::PromptAnswer NoticePrompter::Ask(const kzv::PromptRequest& request) {
  const std::string line = request.caption + ": " + request.text;
  debug_.Send(line);
  // The host's box is shown later on its own thread: only a notice that
  // asks nothing goes there, and the caller never waits for it.
  if (request.buttons == kzv::PromptButtons::kOk) {
    if (auto show = HostFunction<rm::HostMessageFunction>(rm::kHostMessageHook);
        show != nullptr && show(request.caption.c_str(), request.text.c_str(), ToHost(request.icon)) == 1) {
      return kzv::PromptAnswer::kOk;
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  return kzv::DismissAnswer(request.buttons);
}

bool HostLog(const std::string& text) {
  auto log = HostFunction<rm::HostLogFunction>(rm::kHostLogHook);
  return log != nullptr && log(text.c_str()) == 1;
}

}  // namespace belko
