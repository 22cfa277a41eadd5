// Message boxes and questions to the operator. The program shows them as
// Qt dialogs on the GUI thread; tests script the answers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kzv {

enum class PromptIcon { kNone, kInformation, kExclamation, kQuestion, kStop };
enum class PromptButtons { kOk, kOkCancel, kYesNo, kYesNoCancel, kRetryCancel };
enum class PromptAnswer { kOk, kCancel, kYes, kNo, kRetry };

struct PromptRequest {
  std::string caption;
  std::string text;
  PromptIcon icon = PromptIcon::kNone;
  PromptButtons buttons = PromptButtons::kOk;
};

// Whether the buttons offer this answer.
bool AnswerFits(PromptButtons buttons, PromptAnswer answer);
// What closing the box without a button gives: Cancel where there is one,
// No for Yes/No, else OK.
PromptAnswer DismissAnswer(PromptButtons buttons);
const char* PromptAnswerName(PromptAnswer answer);

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Blocks until the operator answered; the answer is one the buttons offer.
  virtual PromptAnswer Ask(const PromptRequest& request) = 0;

  PromptAnswer Ask(const std::string& caption, const std::string& text, PromptIcon icon,
                   PromptButtons buttons) {
    return Ask(PromptRequest{caption, text, icon, buttons});
  }
  // A plain message box with OK.
  void Show(const std::string& caption, const std::string& text,
            PromptIcon icon = PromptIcon::kInformation) {
    Ask(PromptRequest{caption, text, icon, PromptButtons::kOk});
  }
};

// For tests: answers from a queue and a record of every call. Thread-safe,
// so a worker thread may ask while the test waits for the call.
class ScriptedPrompter : public Prompter {
 public:
  // holding: Ask waits for an answer to be queued (a test answering a
  // worker's question after looking at it). Otherwise a call without a
  // queued answer gets DismissAnswer and is noted in Problems().
  explicit ScriptedPrompter(bool holding = false) : holding_(holding) {}

  void QueueAnswer(PromptAnswer answer);
  PromptAnswer Ask(const PromptRequest& request) override;
  using Prompter::Ask;

  std::vector<PromptRequest> Calls() const;
  std::size_t CallCount() const;
  // True once at least `n` calls were made, false after timeout_ms.
  bool WaitForCalls(std::size_t n, uint32_t timeout_ms) const;
  std::size_t PendingAnswers() const;
  // Calls that had no scripted answer, or got one their buttons do not offer.
  std::vector<std::string> Problems() const;
  void Clear();

 private:
  const bool holding_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<PromptAnswer> answers_;
  std::vector<PromptRequest> calls_;
  std::vector<std::string> problems_;
};

}  // namespace kzv
