// Message boxes of the program: QMessageBox with German buttons. A call
// from a worker thread is shown by the GUI thread while the worker waits.
// On the offscreen platform the text goes to standard error instead and
// the box counts as closed without an answer.
#pragma once

#include <memory>

#include "platform/prompter.h"

class QMessageBox;
class QWidget;

namespace kzv {

// The box the program shows for `request`: its icon, caption, text and
// buttons with their German texts.
std::unique_ptr<QMessageBox> MakeMessageBox(const PromptRequest& request, QWidget* parent);

class QtPrompter : public Prompter {
 public:
  PromptAnswer Ask(const PromptRequest& request) override;
  using Prompter::Ask;
};

}  // namespace kzv
