#include "sim/separation_sensor.h"

#include <sstream>

#include "platform/ini_file.h"
#include "sim/scale.h"

namespace kzv::sim {

SeparationSensorSim::SeparationSensorSim() : Peer("separation-sensor") {}

SeparationSensorSim::~SeparationSensorSim() { Stop(); }

std::vector<uint8_t> SeparationSensorSim::BuildMessage(bool occupied, uint8_t value1, uint8_t value2,
                                                       MessageStyle style) {
  // A header block of twelve bytes ending in 0x03, then the measurement
  // block of twelve. Filler bytes are chosen so they never form the marker.
  std::vector<uint8_t> m = {0x02, 'S', 'V', '1', 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
  if (style == MessageStyle::kNotMeasured) m[11] = 0x05;
  const uint8_t status = occupied ? 0x21 : 0x01;
  const std::vector<uint8_t> block = {0x4D, 0x30, status, 0x30, 0x30, 0x31, value1, 0x30, 0x30, 0x32, value2, 0x0D};
  m.insert(m.end(), block.begin(), block.end());
  // Byte 11 stays 0x03, but only 20 bytes come before the marker.
  if (style == MessageStyle::kShort) m.erase(m.begin() + 12, m.begin() + 16);
  if (style != MessageStyle::kNoMarker) {
    for (uint8_t b : {uint8_t{'!'}, uint8_t{0x04}, uint8_t{0x19}, uint8_t{'r'}}) m.push_back(b);
  }
  return m;
}

void SeparationSensorSim::OnBytes(const uint8_t* data, size_t length) {
  input_.append(reinterpret_cast<const char*>(data), length);
  size_t i = 0;
  while (i + 1 < input_.size()) {
    if (input_[i] == 'o' && input_[i + 1] == 'o') {
      ++measures_;
      measured1_ = live1_.load();
      measured2_ = live2_.load();
      i += 2;
    } else if (input_[i] == 'n' && input_[i + 1] == 'n') {
      ++requests_;
      Send(BuildMessage(occupied_, measured1_, measured2_, style_));
      i += 2;
    } else {
      ++i;
    }
  }
  input_.erase(0, i);
}

}  // namespace kzv::sim

// ---- kzv-sim registration ----

namespace kzv::sim {

namespace {

// "none", "silent" or "late <ms>"; false for anything else.
bool ParseFault(std::istringstream& in, Faults* faults) {
  std::string kind;
  in >> kind;
  Faults f;
  if (kind == "silent") {
    f.silent = true;
  } else if (kind == "late") {
    long ms = -1;
    if (!(in >> ms) || ms < 0 || ms > 600000) return false;
    f.delay_ms = static_cast<uint32_t>(ms);
  } else if (kind != "none") {
    return false;
  }
  *faults = f;
  return true;
}

bool ScaleControl(ScaleSim& scale, const std::string& line, std::string* reply) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "weight") {
    long kg = 0;
    if (!(in >> kg) || kg < -99999 || kg > 99999) {
      *reply = "ERR weight needs kg";
    } else {
      scale.SetWeight(static_cast<int>(kg));
      *reply = "OK";
    }
    return true;
  }
  if (command == "scale-line") {
    static const std::pair<const char*, ScaleSim::LineStyle> kStyles[] = {
        {"normal", ScaleSim::LineStyle::kNormal},     {"crlf", ScaleSim::LineStyle::kCrLf},
        {"short", ScaleSim::LineStyle::kShortest},    {"long", ScaleSim::LineStyle::kLongest},
        {"tooshort", ScaleSim::LineStyle::kTooShort}, {"toolong", ScaleSim::LineStyle::kTooLong},
        {"nou", ScaleSim::LineStyle::kNoU},           {"garbage", ScaleSim::LineStyle::kGarbage}};
    std::string name;
    in >> name;
    *reply = "ERR unknown line style";
    for (const auto& [text, style] : kStyles) {
      if (name == text) {
        scale.SetLineStyle(style);
        *reply = "OK";
      }
    }
    return true;
  }
  if (command == "scale-fault") {
    Faults f;
    if (ParseFault(in, &f)) {
      scale.SetFaults(f);
      *reply = "OK";
    } else {
      *reply = "ERR scale-fault none|silent|late <ms>";
    }
    return true;
  }
  return false;
}

bool SensorControl(SeparationSensorSim& sensor, const std::string& line, std::string* reply) {
  std::istringstream in(line);
  std::string command;
  in >> command;
  if (command == "occupied") {
    int on = -1;
    if (!(in >> on) || (on != 0 && on != 1)) {
      *reply = "ERR occupied 0|1";
    } else {
      sensor.SetOccupied(on == 1);
      *reply = "OK";
    }
    return true;
  }
  if (command == "sensor") {
    int v1 = -1, v2 = -1;
    if (!(in >> v1 >> v2) || v1 < 0 || v1 > 255 || v2 < 0 || v2 > 255) {
      *reply = "ERR sensor <0..255> <0..255>";
    } else {
      sensor.SetValues(static_cast<uint8_t>(v1), static_cast<uint8_t>(v2));
      *reply = "OK";
    }
    return true;
  }
  if (command == "sensor-message") {
    using Style = SeparationSensorSim::MessageStyle;
    static const std::pair<const char*, Style> kStyles[] = {
        {"normal", Style::kNormal}, {"short", Style::kShort},
        {"notmeasured", Style::kNotMeasured}, {"nomarker", Style::kNoMarker}};
    std::string name;
    in >> name;
    *reply = "ERR unknown message style";
    for (const auto& [text, style] : kStyles) {
      if (name == text) {
        sensor.SetMessageStyle(style);
        *reply = "OK";
      }
    }
    return true;
  }
  if (command == "sensor-fault") {
    Faults f;
    if (ParseFault(in, &f)) {
      sensor.SetFaults(f);
      *reply = "OK";
    } else {
      *reply = "ERR sensor-fault none|silent|late <ms>";
    }
    return true;
  }
  return false;
}

}  // namespace

SeparationSimDevice StartPersonSeparationSim(const std::string& kzv_ini_path) {
  kzv::IniFile ini;
  ini.Load(kzv_ini_path);
  SeparationSimDevice device;
  if (ini.GetString("ALLGEMEIN", "VEREINZELUNGSTECHNIK", "WAAGE") == "SENSOR") {
    auto sensor = std::make_unique<SeparationSensorSim>();
    device.label = "Sensorvereinzelung";
    device.com_number = ini.GetInt("SENSOR", "COMPORT", 0);
    if (!sensor->Start()) return device;
    SeparationSensorSim* raw = sensor.get();
    device.control = [raw](const std::string& line, std::string* reply) { return SensorControl(*raw, line, reply); };
    device.peer = std::move(sensor);
  } else {
    auto scale = std::make_unique<ScaleSim>();
    device.label = "Waage";
    device.com_number = ini.GetInt("WAAGE", "COMPORT", 0);
    if (!scale->Start()) return device;
    ScaleSim* raw = scale.get();
    device.control = [raw](const std::string& line, std::string* reply) { return ScaleControl(*raw, line, reply); };
    device.peer = std::move(scale);
  }
  return device;
}

}  // namespace kzv::sim
