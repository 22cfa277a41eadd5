#include "plugins/belko1dll/notice_prompter.h"

#include <cstdio>

namespace belko {

NoticePrompter::NoticePrompter(std::string debug_socket) : debug_(std::move(debug_socket)) {}

kzv::PromptAnswer NoticePrompter::Ask(const kzv::PromptRequest& request) {
  const std::string line = request.caption + ": " + request.text;
  debug_.Send(line);
  std::fprintf(stderr, "%s\n", line.c_str());
  return kzv::DismissAnswer(request.buttons);
}

}  // namespace belko
