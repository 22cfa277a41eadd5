// What a document window's view offers the frame: the close question and
// the record commands (new, change, save, delete) of a form.
#pragma once

class CFormCommands {
 public:
  virtual ~CFormCommands() = default;
  // Asked before the window closes; false keeps it open.
  virtual bool CanCloseFrame() { return true; }
  // Whether the commands below are the record commands of a form (new,
  // change, save, delete) or a list's own (refresh, report bitmap, print).
  virtual bool HasRecordCommands() const { return true; }
  virtual bool IsRecordCommandEnabled(int command) const {
    (void)command;
    return false;
  }
  virtual void OnRecordCommand(int command) { (void)command; }
};
