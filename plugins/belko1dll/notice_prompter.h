// The plug-in's message boxes. A plug-in has no window of its own; when its
// host offers one (the host hooks of plugins/reader_module.h), a notice is
// handed to the host, which shows it from its window thread while the
// plug-in goes on. Without such a host, or for a notice that needs an
// answer, the notice goes to standard error and is answered with what
// closing the box would give. The debug window gets every notice.
#pragma once

#include <string>

#include "platform/debug_sink.h"
#include "platform/prompter.h"

namespace belko {

class NoticePrompter : public kzv::Prompter {
 public:
  explicit NoticePrompter(std::string debug_socket = kzv::DebugSink::DefaultPath());
  kzv::PromptAnswer Ask(const kzv::PromptRequest& request) override;
  using kzv::Prompter::Ask;

 private:
  kzv::DebugSink debug_;
};

// Hands `text` to the host's log when the host has one; false otherwise.
bool HostLog(const std::string& text);

}  // namespace belko
