// Message boxes of the program: QMessageBox with German buttons. A call
// from a worker thread is shown by the GUI thread while the worker waits.
// On the offscreen platform the text goes to standard error instead and
// the box counts as closed without an answer.
#pragma once

#include "platform/prompter.h"

namespace kzv {

class QtPrompter : public Prompter {
 public:
  PromptAnswer Ask(const PromptRequest& request) override;
  using Prompter::Ask;
};

}  // namespace kzv
