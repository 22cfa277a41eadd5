/*
 * Implements the button rules shared by every Prompter and a scripted Prompter for tests.
 * ScriptedPrompter::Ask records each request and takes the next queued answer, or waits for one
 * when holding. It notes in problems_ any call that had no answer or got one its buttons do not
 * offer. One mutex guards the queue, the record and the problems. One condition variable wakes
 * both a held Ask waiting for an answer and WaitForCalls waiting for calls.
 */
#include "platform/prompter.h"

#include <chrono>

namespace kzv {

bool AnswerFits(PromptButtons buttons, PromptAnswer a) {
  switch (buttons) {
    case PromptButtons::kOk: return a == PromptAnswer::kOk;
    case PromptButtons::kOkCancel: return a == PromptAnswer::kOk || a == PromptAnswer::kCancel;
    case PromptButtons::kYesNo: return a == PromptAnswer::kYes || a == PromptAnswer::kNo;
    case PromptButtons::kYesNoCancel:
      return a == PromptAnswer::kYes || a == PromptAnswer::kNo || a == PromptAnswer::kCancel;
    case PromptButtons::kRetryCancel: return a == PromptAnswer::kRetry || a == PromptAnswer::kCancel;
  }
  // Reached only for a value outside the enumerators, since every case returns.
  return false;
}

PromptAnswer DismissAnswer(PromptButtons buttons) {
  switch (buttons) {
    case PromptButtons::kOk: return PromptAnswer::kOk;
    case PromptButtons::kYesNo: return PromptAnswer::kNo;
    // Cancel covers kOkCancel, kYesNoCancel and kRetryCancel.
    default: return PromptAnswer::kCancel;
  }
}

const char* PromptAnswerName(PromptAnswer a) {
  switch (a) {
    case PromptAnswer::kOk: return "OK";
    case PromptAnswer::kCancel: return "Cancel";
    case PromptAnswer::kYes: return "Yes";
    case PromptAnswer::kNo: return "No";
    case PromptAnswer::kRetry: return "Retry";
  }
  return "?";
}

void ScriptedPrompter::QueueAnswer(PromptAnswer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.push_back(answer);
  // Wakes a held Ask that is waiting for this answer.
  cv_.notify_all();
}

PromptAnswer ScriptedPrompter::Ask(const PromptRequest& request) {
  std::unique_lock<std::mutex> lock(mu_);
  calls_.push_back(request);
  // Notifying before the wait lets WaitForCalls see this call while Ask still waits for its
  // answer; the wait releases mu_ so QueueAnswer can get in.
  cv_.notify_all();
  if (holding_) cv_.wait(lock, [this] { return !answers_.empty(); });
  // Only a non-holding prompter gets here with an empty queue, because a held wait returns only
  // once an answer is queued.
  if (answers_.empty()) {
    problems_.push_back("no answer scripted for \"" + request.caption + "\": " + request.text);
    return DismissAnswer(request.buttons);
  }
  const PromptAnswer answer = answers_.front();
  answers_.pop_front();
  // An answer the buttons do not offer is still returned as scripted; only Problems() reports the
  // mismatch.
  if (!AnswerFits(request.buttons, answer)) {
    problems_.push_back(std::string("answer ") + PromptAnswerName(answer) +
                        " not offered by \"" + request.caption + "\": " + request.text);
  }
  return answer;
}

std::vector<PromptRequest> ScriptedPrompter::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::size_t ScriptedPrompter::CallCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_.size();
}

bool ScriptedPrompter::WaitForCalls(std::size_t n, uint32_t timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns the predicate's value, so calls that arrive right at the timeout still count.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls_.size() >= n; });
}

std::size_t ScriptedPrompter::PendingAnswers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_.size();
}

std::vector<std::string> ScriptedPrompter::Problems() const {
  std::lock_guard<std::mutex> lock(mu_);
  return problems_;
}

// holding_ stays as constructed, and an Ask already waiting is not woken.
void ScriptedPrompter::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  answers_.clear();
  calls_.clear();
  problems_.clear();
}

}  // namespace kzv
