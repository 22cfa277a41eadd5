#include "kzv/devices/bus/standard_frame_reader.h"

#include "kzv/devices/bus/standard_protokoll_format.h"

namespace kzv::bus {

StandardFrameReader::StandardFrameReader(std::string key, FrameReaderSink* sink) : key_(std::move(key)), sink_(sink) {}

void StandardFrameReader::Feed(uint8_t byte) {
  if (FeedControl(byte)) return;
  if (ack_seen_) {
    ack_seen_ = false;
    sink_->OnAckReceived(byte);
    return;
  }
  FeedFrameByte(byte);
}

bool StandardFrameReader::FeedControl(uint8_t byte) {
  switch (byte) {
    case kStx:
      // A frame start means an ACK's sequence byte was lost: the next
      // byte is this frame's sequence, not an acknowledgement.
      ack_seen_ = false;
      state_ = kSequence;
      frame_.clear();
      escape_ = false;
      overrun_ = false;
      return true;
    case kEtx:
      if (state_ == kData) {
        state_ = kCheckHigh;
      } else if (state_ == kRepeated) {
        // The peer missed our ACK and sent the frame again: confirm it once
        // more, but do not deliver it a second time.
        sink_->SendAck(last_accepted_);
        state_ = kIdle;
      } else {
        state_ = kIdle;
      }
      return true;
    case kAck:
      ack_seen_ = true;
      return true;
    case kDc2:
    case kDc4:
      flow_control_ = byte;
      sink_->OnFlowControl(byte);
      return true;
    case kNak:
      sink_->OnNakReceived();
      return true;
    case kSyn:
      escape_ = true;
      check_ ^= kSyn;
      return true;
    default:
      return false;
  }
}

void StandardFrameReader::FeedFrameByte(uint8_t byte) {
  switch (state_) {
    case kSequence:
      check_ = byte;
      if (byte == last_accepted_) {
        state_ = kRepeated;
      } else if (IsValidSequence(byte)) {
        frame_sequence_ = byte;
        position_ = ScramblePosition(byte);
        state_ = kData;
      } else {
        state_ = kIdle;
      }
      return;
    case kData:
      HandleDataByte(byte);
      return;
    case kCheckHigh: {
      int v = HexValue(byte);
      check_digits_valid_ = v >= 0;
      assembled_check_ = static_cast<uint8_t>((v < 0 ? 0 : v) << 4);
      state_ = kCheckLow;
      return;
    }
    case kCheckLow: {
      int v = HexValue(byte);
      if (v < 0) check_digits_valid_ = false;
      assembled_check_ = static_cast<uint8_t>(assembled_check_ | (v < 0 ? 0 : v));
      state_ = kIdle;
      FinishFrame();
      return;
    }
    default:
      return;  // idle or inside a repeated frame
  }
}

void StandardFrameReader::HandleDataByte(uint8_t byte) {
  check_ ^= byte;
  if (escape_) {
    byte = static_cast<uint8_t>(byte - kEscapeOffset);
    escape_ = false;
  }
  if (position_ >= 0) {
    // A body longer than the key cannot be unscrambled: the frame is
    // refused at its check byte instead of reading past the key.
    if (static_cast<size_t>(position_) >= key_.size()) {
      overrun_ = true;
      return;
    }
    byte ^= static_cast<uint8_t>(key_[static_cast<size_t>(position_++)]);
  }
  if (frame_.size() >= kMaxReceiveBody) {
    overrun_ = true;
    return;
  }
  frame_.push_back(static_cast<char>(byte));
}

void StandardFrameReader::FinishFrame() {
  if (!check_digits_valid_ || overrun_ || assembled_check_ != check_) {
    ++frames_rejected_;
    sink_->SendNak();
    return;
  }
  ++frames_accepted_;
  last_accepted_ = frame_sequence_;
  sink_->SendAck(frame_sequence_);
  ParseBody();
  sink_->OnFrameParsed();
}

void StandardFrameReader::ParseBody() {
  enum { kWaitSoh, kSkipDestination, kSource, kWaitBrace, kCollect } st = kWaitSoh;
  unsigned source = 0;
  std::string text;
  for (char c : frame_) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (b == kSoh && st != kCollect) {
      st = kSkipDestination;
      continue;
    }
    switch (st) {
      case kWaitSoh:
        break;
      case kSkipDestination:
        st = kSource;
        break;
      case kSource:
        if (b >= '1') {
          source = static_cast<unsigned>(b - '0');
          st = kWaitBrace;
        } else {
          st = kWaitSoh;
        }
        break;
      case kWaitBrace:
        if (b == '{') {
          text.clear();
          st = kCollect;
        }
        break;
      case kCollect:
        if (b == kEot) {
          // The collected text ends with its "}", which is not part of it.
          if (!text.empty()) {
            text.pop_back();
            sink_->OnMessage(source, text);
          }
          st = kWaitBrace;
        } else if (text.size() >= kMaxMessageText) {
          st = kWaitSoh;
        } else {
          text.push_back(c);
        }
        break;
    }
  }
}

}  // namespace kzv::bus
