// The plug-in's message boxes. A plug-in has no window of its own and its
// host's dialogs are out of reach behind the three exports, so a notice
// goes to the debug window and to standard error, and is answered with
// what closing the box would give.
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

}  // namespace belko
