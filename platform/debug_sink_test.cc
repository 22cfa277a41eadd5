/*
 * Runs DebugSink and DebugListener against a socket in a fresh temporary folder per test. The
 * tests cover delivery, the cut at kMaxText, terminator removal, cleanup when the listener is
 * destroyed, dropping instead of blocking, stale-socket replacement and DefaultPath's environment
 * order.
 */
#include "platform/debug_sink.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace kzv {
namespace {

namespace fs = std::filesystem;

class DebugSinkTest : public testing::Test {
 protected:
  DebugSinkTest() {
    std::string tmpl = (fs::temp_directory_path() / "kzv_dbg_XXXXXX").string();
    // mkdtemp fills in the template in place; the destructor removes the folder and anything left
    // in it.
    dir_ = mkdtemp(tmpl.data());
    path_ = (dir_ / "debug.sock").string();
  }
  ~DebugSinkTest() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(DebugSinkTest, TextsArriveWhileSomebodyListens) {
  DebugSink sink(path_);
  // No socket file exists yet, so lstat fails and Send returns false.
  EXPECT_FALSE(sink.Send("nobody yet"));
  {
    DebugListener listener(path_);
    ASSERT_TRUE(listener.ok());
    EXPECT_TRUE(sink.Send("Message von Adresse 3"));
    // Sixteen bytes including the terminator, which Receive strips.
    EXPECT_TRUE(sink.Send(std::string("with terminator\0", 16)));
    EXPECT_TRUE(sink.Send(std::string(100000, 'x')));
    EXPECT_EQ(listener.Receive(5000), "Message von Adresse 3");
    EXPECT_EQ(listener.Receive(5000), "with terminator");
    // The 100000-byte text arrives cut to 65536 bytes.
    EXPECT_EQ(listener.Receive(5000)->size(), DebugSink::kMaxText);
    EXPECT_EQ(listener.Receive(0), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(sink.Send("gone again"));
}

TEST_F(DebugSinkTest, NeverBlocksWhenTheListenerDoesNotRead) {
  DebugListener listener(path_);
  ASSERT_TRUE(listener.ok());
  DebugSink sink(path_);
  const auto t0 = std::chrono::steady_clock::now();
  int dropped = 0;
  // Nobody reads, so the queue fills and MSG_DONTWAIT makes later sends fail rather than wait.
  for (int i = 0; i < 5000; ++i) dropped += sink.Send(std::string(1000, 'y')) ? 0 : 1;
  EXPECT_GT(dropped, 0);  // the queue filled up and texts were dropped
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(DebugSinkTest, StaleSocketIsReplacedButNothingElse) {
  // A listener that died without cleaning up leaves its socket file behind.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path_.copy(addr.sun_path, path_.size());
  const int dead = socket(AF_UNIX, SOCK_DGRAM, 0);
  // Closing leaves the socket file behind with nothing bound to it.
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(dead);
  ASSERT_TRUE(fs::is_socket(path_));
  DebugListener again(path_);
  EXPECT_TRUE(again.ok());
  // The probe connects to the live listener, so the file is kept and bind fails.
  DebugListener second(path_);
  EXPECT_FALSE(second.ok()) << "a live listener must not be replaced";

  const std::string plain = (dir_ / "plain").string();
  std::ofstream(plain) << "data";
  DebugListener over_file(plain);
  EXPECT_FALSE(over_file.ok());
  EXPECT_TRUE(fs::exists(plain));
  DebugSink to_file(plain);
  EXPECT_FALSE(to_file.Send("x"));
  // Two hundred bytes cannot fit in sun_path.
  DebugSink too_long(std::string(200, 'p'));
  EXPECT_FALSE(too_long.Send("x"));
}

TEST(DebugSinkPathTest, Environment) {
  // The explicit variable wins over XDG_RUNTIME_DIR, and /tmp is the last fallback.
  setenv("KZV_DEBUG_SOCKET", "/run/x.sock", 1);
  EXPECT_EQ(DebugSink::DefaultPath(), "/run/x.sock");
  unsetenv("KZV_DEBUG_SOCKET");
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(DebugSink::DefaultPath(), "/run/user/1000/kzv-debug.sock");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DebugSink::DefaultPath(), "/tmp/kzv-debug.sock");
}

}  // namespace
}  // namespace kzv
