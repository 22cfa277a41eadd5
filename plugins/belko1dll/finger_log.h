// The rotating log "Finger01.log": one line per entry with date and time;
// once the newest file grows past 12000 bytes the files move up one number
// (20 is dropped), so the next entry starts a new number 1.
#pragma once

#include <mutex>
#include <string>

#include "platform/tick.h"

namespace belko {

class FingerLog {
 public:
  FingerLog(std::string folder, const kzv::Clock& clock);

  // "dd.mm.yy hh:mm:ss  text". Safe from any thread.
  void Write(const std::string& text);
  std::string FilePath(int number) const;

 private:
  void Rotate();

  const std::string folder_;
  const kzv::Clock& clock_;
  std::mutex mu_;
};

}  // namespace belko
