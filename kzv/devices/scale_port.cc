/*
 * Talks to the floor scale over a serial port, sending its commands as fixed text. The receive
 * path gathers printable characters into a line. When a carriage return ends the line, it parses
 * the weight and stores it under weight_lock_ for GetWeight. A line that fails the shape check
 * leaves the last weight in place. CScalePortEx adds a guard, so a zero command goes out only
 * while both door points it was given report closed.
 */
#include "kzv/devices/scale_port.h"

#include "kzv/base/config.h"
#include "kzv/devices/io/io_points.h"
#include "platform/ini_file.h"

CScalePort::~CScalePort() { ClosePort(); }

bool CScalePort::Open() { return InitPort(com_port_, kBaud, 'N', 8, 1, 9, 512); }

int CScalePort::GetWeight() const {
  std::lock_guard<std::mutex> lock(weight_lock_);
  return weight_;
}

void CScalePort::WakeUpAtStart(kzv::Sleeper& sleeper) {
  SendWakeUp();
  sleeper.SleepMs(kWakeUpGapMs);
  SendWakeUp();
}

bool CScalePort::Zero() {
  WriteToPort(kZeroCommand);
  return true;
}

// Accepts 21 to 24 characters starting with 'U'. The field is nine characters long, so at most
// nine digits reach value, and 999999999 fits in an int. A sign with no digits gives 0.
bool CScalePort::ParseLine(const std::string& line, int* weight) {
  if (line.size() < 21 || line.size() > 24 || line[0] != 'U') return false;
  // The weight field is the last nine characters: blanks, a sign, digits.
  const std::string field = line.substr(line.size() - 9);
  size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  int value = 0;
  while (i < field.size() && field[i] >= '0' && field[i] <= '9') value = value * 10 + (field[i++] - '0');
  *weight = negative ? -value : value;
  return true;
}

void CScalePort::OnReceiveChar(CComPort*, unsigned char ch) {
  if (ch == 13) {
    int weight = 0;
    if (ParseLine(line_, &weight)) {
      std::lock_guard<std::mutex> lock(weight_lock_);
      weight_ = weight;
    }
    line_.clear();
    return;
  }
  // Only bytes 32 to 127 are kept, so a line feed is dropped. The cap of 25 means any longer line
  // ends up as 25 characters and fails the 24-character limit.
  if (ch >= 32 && ch <= 127 && line_.size() < kMaxLine) line_.push_back(static_cast<char>(ch));
}

void CScalePort::ApplyConfig(const kzv::IniFile& ini) {
  com_port_ = static_cast<unsigned>(kzv::ReadSettingProfileInt(ini, kzv::SettingId::kScalePort));
  threshold_ = kzv::ReadSettingProfileInt(ini, kzv::SettingId::kScaleThreshold);
  tolerance_ = kzv::ReadSettingProfileInt(ini, kzv::SettingId::kScaleTolerance);
}

CScalePortEx::~CScalePortEx() { ClosePort(); }

bool CScalePortEx::Zero() {
  // Each pointer is read once, so the null check and the closed check look at the same door.
  const CDeviceTimer* outer = outer_;
  const CDeviceTimer* inner = inner_;
  // Without the doors we cannot know that nobody stands on the scale.
  if (outer == nullptr || inner == nullptr) return false;
  if (!outer->IsClosed() || !inner->IsClosed()) return false;
  return CScalePort::Zero();
}
