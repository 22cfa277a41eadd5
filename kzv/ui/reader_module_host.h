// What KZV offers its reader-module plug-in through the host hooks of
// plugins/reader_module.h: the plug-in's notices (its self test, a test
// bitmap written) become message boxes that the user-interface thread
// shows, and its log lines go into the text log. The plug-in's thread goes
// on at once. One host at a time; while none is there, the hooks answer 0
// and the plug-in shows its notices as it does without a host.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "platform/prompter.h"

namespace kzv {

class ReaderModuleHost {
 public:
  // Made on the user-interface thread, which shows the boxes with
  // `prompter` while `showing` holds (the main window is there). `log`
  // takes a line from the plug-in's thread.
  ReaderModuleHost(
      Prompter& prompter, std::function<void(const std::string&)> log,
      std::function<bool()> showing = [] { return true; });
  ~ReaderModuleHost();
  ReaderModuleHost(const ReaderModuleHost&) = delete;
  ReaderModuleHost& operator=(const ReaderModuleHost&) = delete;

  // What the hooks run (any thread); false when the host cannot take it.
  bool Post(const std::string& caption, const std::string& text, PromptIcon icon);
  bool Log(const std::string& text);

 private:
  Prompter& prompter_;
  std::function<void(const std::string&)> log_;
  std::function<bool()> showing_;
  // Boxes not yet shown go with it.
  std::unique_ptr<QObject> posts_;
};

}  // namespace kzv
