// The transport's send state without a line: acknowledgements, resends,
// giving up, the lost-ACK case, oversized bodies, keep-alive and the link.
#include "kzv/devices/bus/standard_transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kzv/devices/bus/bus_interface.h"
#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/bus/standard_frame_writer.h"
#include "platform/testing/fake_clock.h"

namespace {

using kzv::bus::kAck;
using kzv::bus::kDc4;
using kzv::bus::kNak;
using kzv::bus::kStx;

// Stands in for the owning protocol. It counts LinkUp and LinkDown and still calls the base, so
// IsLinkUp reflects the same changes.
class RecordingProtocol : public CBusProtocol {
 public:
  RecordingProtocol() : CBusProtocol(9, 4800) {}
  void ShowMonitor(int, void*) override {}
  void CloseMonitor() override {}
  bool Open() override { return true; }
  int Send(unsigned, std::string_view) override { return 0; }
  void LinkUp() override {
    CBusProtocol::LinkUp();
    ++link_ups;
  }
  void LinkDown() override {
    CBusProtocol::LinkDown();
    ++link_downs;
  }
  int link_ups = 0, link_downs = 0;

 protected:
  void OnMessage(CBusSlaveRecord&, const std::string&) override {}
};

// Captures what would go on the line instead of writing to a port.
class CapturingTransport : public CStandardTransport {
 public:
  CapturingTransport(CBusProtocol* owner, const kzv::Clock* clock)
      : CStandardTransport(owner, kzv::bus::DefaultLineKey(), clock) {}
  // Closing here runs while mu_ and writes_ still exist; they are already destroyed by the time
  // the base destructor runs.
  ~CapturingTransport() override { ClosePort(); }

  // Returns a copy taken under the lock, so a test can inspect the writes while another thread is
  // feeding bytes.
  std::vector<std::vector<uint8_t>> Writes() {
    std::lock_guard<std::mutex> g(mu_);
    return writes_;
  }
  // Frames only (STX first), in order.
  std::vector<std::vector<uint8_t>> Frames() {
    std::vector<std::vector<uint8_t>> out;
    for (auto& w : Writes()) {
      // Keep-alive DC4 bytes and other single control writes are left out. In a kept frame, byte 1
      // is the sequence character.
      if (!w.empty() && w[0] == kStx) out.push_back(w);
    }
    return out;
  }
  void Feed(std::initializer_list<uint8_t> bytes) {
    // Each byte goes through OnReceiveChar as it would from a port, with the transport passed as
    // its own port.
    for (uint8_t b : bytes) OnReceiveChar(this, b);
  }

 protected:
  // Locked because both senders and the feeding thread may write.
  void WriteBytes(const std::vector<uint8_t>& bytes) override {
    std::lock_guard<std::mutex> g(mu_);
    writes_.push_back(bytes);
  }

 private:
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> writes_;
};

class TransportTest : public ::testing::Test {
 protected:
  kzv::FakeClock clock_{1000};
  RecordingProtocol protocol_;
  // Declared after clock_ and protocol_, so it is constructed after them and destroyed before
  // them, while both pointers stay valid.
  CapturingTransport transport_{&protocol_, &clock_};
};

// Letter mode starts at "A"; an ACK carrying "A" clears the wait and moves the sequence to "B".
TEST_F(TransportTest, AcknowledgedFrameAdvancesTheSequence) {
  EXPECT_EQ(transport_.Send(2, "0401"), CStandardTransport::kSent);
  ASSERT_EQ(transport_.Frames().size(), 1u);
  EXPECT_EQ(transport_.Frames()[0][1], 'A');
  EXPECT_TRUE(transport_.awaiting_ack());
  transport_.Feed({kAck, 'A'});
  EXPECT_FALSE(transport_.awaiting_ack());
  EXPECT_EQ(transport_.send_sequence(), 'B');
  transport_.Send(2, "0402");
  EXPECT_EQ(transport_.Frames()[1][1], 'B');
}

TEST_F(TransportTest, NakResendsAtMostFourTimes) {
  transport_.Send(2, "0401");
  // Seven NAKs: the first four each bring a resend, the fifth gives the frame up, and the last two
  // find nothing outstanding and send nothing, leaving 1 + 4 = 5 frames.
  for (int i = 0; i < 7; ++i) transport_.Feed({kNak});
  const auto frames = transport_.Frames();
  ASSERT_EQ(frames.size(), 5u) << "the frame and four resends";
  for (const auto& f : frames) EXPECT_EQ(f, frames[0]);
  EXPECT_FALSE(transport_.awaiting_ack());
  EXPECT_EQ(transport_.frames_given_up(), 1u);
  // The next frame carries a new sequence, so the slave cannot drop it as
  // a repetition of the given-up one.
  transport_.Send(2, "0402");
  EXPECT_EQ(transport_.Frames().back()[1], 'B');
}

TEST_F(TransportTest, WrongAcknowledgedSequenceResends) {
  transport_.Send(2, "0401");
  // An ACK for a sequence that is not outstanding is handled like a NAK: one resend, two frames in
  // all.
  transport_.Feed({kAck, 'Q'});
  EXPECT_EQ(transport_.Frames().size(), 2u);
  transport_.Feed({kAck, 'A'});
  EXPECT_FALSE(transport_.awaiting_ack());
  // A stale ACK while nothing is outstanding changes nothing.
  transport_.Feed({kAck, 'A'});
  EXPECT_EQ(transport_.Frames().size(), 2u);
  EXPECT_EQ(transport_.send_sequence(), 'B');
}

TEST_F(TransportTest, LostAcknowledgeIsRecoveredBeforeTheNextFrame) {
  transport_.SetAckTimeout(100);
  // With a 100 ms timeout, the second Send waits for this ACK and then resends the first frame.
  transport_.Send(2, "first");  // its ACK never comes
  // The slave answers the resend of the first frame as a repetition.
  std::thread slave([&] {
    // Polls for up to 500 × 2 ms = 1 s until the resend shows up as the second frame, then
    // acknowledges it as "A".
    for (int i = 0; i < 500 && transport_.Frames().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    transport_.Feed({kAck, 'A'});
  });
  transport_.Send(2, "second");
  slave.join();
  const auto frames = transport_.Frames();
  // Normally exactly one resend; a slow machine may need another.
  ASSERT_GE(frames.size(), 3u);
  // Every frame between the first and the last must be a copy of the first one.
  for (size_t i = 1; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i], frames[0]) << "the unacknowledged frame went again first";
  }
  EXPECT_EQ(frames.back()[1], 'B') << "the new frame has the next sequence";
  EXPECT_EQ(transport_.frames_given_up(), 0u);
}

TEST_F(TransportTest, UnansweredFrameIsGivenUpBeforeTheNextOne) {
  // A 5 ms timeout lets the second Send use up all four resends quickly, giving 1 + 4 + 1 = 6
  // frames.
  transport_.SetAckTimeout(5);
  transport_.Send(2, "first");
  transport_.Send(2, "second");
  const auto frames = transport_.Frames();
  ASSERT_EQ(frames.size(), 6u) << "first, four resends, second";
  EXPECT_EQ(frames[4][1], 'A');
  EXPECT_EQ(frames[5][1], 'B');
}

TEST_F(TransportTest, OversizedBodyIsRefusedAndNothingIsSent) {
  const std::string fits(kzv::bus::kMaxSendText, 'x');
  EXPECT_EQ(transport_.Send(2, fits + "x"), CStandardTransport::kRefusedTooLong);
  // Address 12 needs two digits, so it is refused before any byte is written.
  EXPECT_EQ(transport_.Send(12, "x"), CStandardTransport::kRefusedAddress);
  EXPECT_TRUE(transport_.Writes().empty());
  EXPECT_FALSE(transport_.awaiting_ack());
  EXPECT_EQ(transport_.Send(2, fits), CStandardTransport::kSent);
}

TEST_F(TransportTest, KeepAliveEveryTickAndLinkDownAfterNinetySeconds) {
  // The tick interval is 10000 ms, which is 10 s.
  EXPECT_EQ(transport_.TickInterval(), 10000u);
  transport_.Feed({kDc4});
  EXPECT_TRUE(transport_.link_up());
  EXPECT_EQ(protocol_.link_ups, 1);
  EXPECT_TRUE(protocol_.IsLinkUp());

  clock_.Advance(90000);
  transport_.OnTick();
  // The time-out needs strictly more than 90000 ms since the last received byte; 90001 ms crosses
  // it.
  EXPECT_TRUE(transport_.link_up()) << "exactly 90 s is not yet a time-out";
  clock_.Advance(1);
  transport_.OnTick();
  EXPECT_FALSE(transport_.link_up());
  EXPECT_EQ(protocol_.link_downs, 1);
  EXPECT_FALSE(protocol_.IsLinkUp());
  // Each tick sends DC4 alone.
  const auto writes = transport_.Writes();
  // Two ticks give two writes, each a lone DC4 and no frame.
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& w : writes) EXPECT_EQ(w, std::vector<uint8_t>{kDc4});

  // Down stays down without traffic; the next byte brings it back.
  clock_.Advance(200000);
  transport_.OnTick();
  // A further tick while already down reports nothing new.
  EXPECT_EQ(protocol_.link_downs, 1);
  transport_.Feed({kDc4});
  EXPECT_TRUE(transport_.link_up());
  EXPECT_EQ(protocol_.link_ups, 2);
}

TEST_F(TransportTest, DigitModeSendsUnscrambled) {
  transport_.SetSequenceMode(kzv::bus::SequenceMode::kDigits);
  transport_.Send(2, "0401");
  const auto frames = transport_.Frames();
  ASSERT_EQ(frames.size(), 1u);
  // In digit mode the frame starts at "1" and is encoded with an empty key, which leaves it
  // unscrambled.
  EXPECT_EQ(frames[0], kzv::bus::EncodeFrame('1', kzv::bus::BuildMessageBody(2, 1, "0401"), ""));
  transport_.Feed({kAck, '1'});
  EXPECT_EQ(transport_.send_sequence(), '2');
}

}  // namespace
