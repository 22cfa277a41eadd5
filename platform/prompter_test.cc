/*
 * Tests the button rules and ScriptedPrompter. One test checks every answer against every button
 * set. Another drives a non-holding prompter through the Prompter interface, including unscripted
 * and unfitting answers. A third answers a worker thread's question through a holding prompter.
 */
#include "platform/prompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kzv {
namespace {

using A = PromptAnswer;
using B = PromptButtons;

TEST(PrompterTest, AnswersThatFitTheButtons) {
  const struct {
    B buttons;
    std::vector<A> offered;
    A dismiss;
  } cases[] = {
      {B::kOk, {A::kOk}, A::kOk},
      {B::kOkCancel, {A::kOk, A::kCancel}, A::kCancel},
      {B::kYesNo, {A::kYes, A::kNo}, A::kNo},
      {B::kYesNoCancel, {A::kYes, A::kNo, A::kCancel}, A::kCancel},
      {B::kRetryCancel, {A::kRetry, A::kCancel}, A::kCancel},
  };
  for (const auto& c : cases) {
    for (A a : {A::kOk, A::kCancel, A::kYes, A::kNo, A::kRetry}) {
      const bool offered = std::find(c.offered.begin(), c.offered.end(), a) != c.offered.end();
      EXPECT_EQ(AnswerFits(c.buttons, a), offered) << static_cast<int>(c.buttons) << " " << PromptAnswerName(a);
    }
    EXPECT_EQ(DismissAnswer(c.buttons), c.dismiss);
    // Closing a box must itself give an answer its buttons offer.
    EXPECT_TRUE(AnswerFits(c.buttons, c.dismiss));
  }
}

TEST(PrompterTest, ScriptedAnswersAndRecord) {
  ScriptedPrompter p;
  p.QueueAnswer(A::kYes);
  p.QueueAnswer(A::kRetry);
  // Calling through the base reference exercises the Ask(caption, ...) and Show overloads.
  Prompter& prompter = p;
  EXPECT_EQ(prompter.Ask("KZV", "Datenbank anlegen?", PromptIcon::kQuestion, B::kYesNo), A::kYes);
  EXPECT_EQ(prompter.Ask("KZV", "Waage antwortet nicht", PromptIcon::kStop, B::kRetryCancel), A::kRetry);
  prompter.Show("KZV", "Fertig");
  // Both queued answers are used up, so Show got DismissAnswer's OK and one problem was noted.
  EXPECT_EQ(p.Problems().size(), 1u);  // the Show had no scripted answer
  const auto calls = p.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].text, "Datenbank anlegen?");
  EXPECT_EQ(calls[1].icon, PromptIcon::kStop);
  EXPECT_EQ(calls[1].buttons, B::kRetryCancel);
  EXPECT_EQ(calls[2].icon, PromptIcon::kInformation);
  EXPECT_EQ(calls[2].buttons, B::kOk);

  // Unscripted questions get the safe way out and are reported.
  p.Clear();
  // With no answer queued, Yes/No dismisses to No.
  EXPECT_EQ(p.Ask("KZV", "Löschen?", PromptIcon::kQuestion, B::kYesNo), A::kNo);
  p.QueueAnswer(A::kRetry);
  // Retry comes back although OK/Cancel does not offer it, and the mismatch becomes the second
  // problem.
  EXPECT_EQ(p.Ask("KZV", "Weiter?", PromptIcon::kQuestion, B::kOkCancel), A::kRetry);
  const auto problems = p.Problems();
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("Löschen?"), std::string::npos);
  EXPECT_NE(problems[1].find("Retry"), std::string::npos);
}

TEST(PrompterTest, HoldingPrompterLetsTheTestAnswerAWorker) {
  ScriptedPrompter p(/*holding=*/true);
  A got = A::kOk;
  std::thread worker([&] { got = p.Ask("KZV", "Abbrechen?", PromptIcon::kExclamation, B::kYesNoCancel); });
  // Waits until the worker is inside Ask, so the answer is queued only after the question has been
  // seen; 20 seconds only bounds a hung test.
  ASSERT_TRUE(p.WaitForCalls(1, 20000));
  EXPECT_EQ(p.Calls()[0].caption, "KZV");
  p.QueueAnswer(A::kCancel);
  worker.join();
  EXPECT_EQ(got, A::kCancel);
  EXPECT_TRUE(p.Problems().empty());
  // Only one call was made, so waiting for two gives up after 10 ms.
  EXPECT_FALSE(p.WaitForCalls(2, 10));
}

}  // namespace
}  // namespace kzv
