// Random line bytes into the device-bus frame receiver, and random bodies
// through the writer and back: no crash, no out-of-bounds read, and every
// frame we write reads back as exactly what went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/bus/standard_frame_reader.h"
#include "kzv/devices/bus/standard_frame_writer.h"
#include "kzv/devices/bus/standard_protokoll_format.h"

namespace {

class Sink : public kzv::bus::FrameReaderSink {
 public:
  void OnAckReceived(uint8_t) override {}
  void OnNakReceived() override {}
  void SendAck(uint8_t) override { ++acks; }
  void SendNak() override {}
  void OnMessage(unsigned, const std::string& text) override {
    if (text.size() >= kzv::bus::kMaxMessageText) std::abort();
    last = text;
    ++messages;
  }
  std::string last;
  int messages = 0;
  int acks = 0;
};

const std::string& Key() {
  static const std::string key = kzv::bus::DefaultLineKey();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    Sink sink;
    kzv::bus::StandardFrameReader reader(Key(), &sink);
    reader.Feed(data, size);
  }
  if (size >= 1) {
    // Round trip: first byte picks the sequence, the rest is the text.
    const uint8_t seq = static_cast<uint8_t>('1' + data[0] % 42);  // "1".."Z"
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Texts cannot hold EOT (it ends a message).
    for (char& c : text) {
      if (c == 0x04) c = 'x';
    }
    const std::string body = kzv::bus::BuildMessageBody(2, 1, text);
    const auto frame = kzv::bus::EncodeFrame(seq, body, Key());
    if (!frame.empty()) {
      Sink sink;
      kzv::bus::StandardFrameReader reader(Key(), &sink);
      reader.Feed(frame.data(), frame.size());
      if (sink.acks != 1 || sink.messages != 1 || sink.last != text) std::abort();
    }
  }
  return 0;
}
