// The kzv-sim framework in-process: which devices a kzv.ini names, the COM
// map, and control commands reaching a registered device.
#include "sim/sim_site.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_port.h"
#include "sim/control.h"
#include "sim/io_card_device.h"
#include "sim/sim_device.h"

namespace kzv::sim {
namespace {

namespace fs = std::filesystem;

// Fixture with a fresh folder and shared-memory name for each test; each test starts its own site.
class TempSite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kzv_sim_site_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    shm_ = "/kzv_sim_site_" + std::to_string(getpid());
    // Set before any site starts, so the card's status and its KZV_TRAMIX_SHM environment line
    // carry this name.
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    unsetenv("KZV_TRAMIX_SHM");
  }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  fs::path dir_;
  std::string shm_;
};

// Renders slots as "KEY@COM", plus "/BAUD" when the baud is nonzero, joined by spaces: {WAAGE, 5,
// 1200} becomes "WAAGE@5/1200".
std::string Describe(const std::vector<DeviceSlot>& slots) {
  std::string s;
  for (const auto& slot : slots) {
    s += (s.empty() ? "" : " ") + slot.key + "@" + std::to_string(slot.com);
    if (slot.baud) s += "/" + std::to_string(slot.baud);
  }
  return s;
}

TEST_F(TempSite, SlotsFollowWhatKzvIniNames) {
  struct Case {
    const char* what;
    const char* kzv_ini;
    const char* ov3com_ini;  // nullptr: no such file
    const char* expected;
  };
  // Each case traces one branch of Slots. VESK without [BELVARION] takes COM3, and its [QD4LM] is
  // ignored because only optical systems get the terminal. In the lower-case case the names are
  // still found, but "v3800" and "sensor" pick the card and a port-less scale. Without SYSTEM
  // there is no biometric slot at all.
  const Case cases[] = {
      {"optical board, card, scale",
       "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[WAAGE]\nCOMPORT=5\n[QD4LM]\nCOMPORT=4\n",
       "[Comms]\nCom_Port=2\n",
       "BIOMETRIE:ORVANTIK@2 TRAMIX@0 WAAGE@5/1200 QD4LM@4/4800"},
      {"identification unit with the default port, bus module, sensor",
       "[BIOMETRIE]\nSYSTEM=VESK\n[TRAMIX]\nTYP=V3800\nCOMPORT=7\n[ALLGEMEIN]\n"
       "VEREINZELUNGSTECHNIK=SENSOR\n[SENSOR]\nCOMPORT=6\n[QD4LM]\nCOMPORT=4\n",
       nullptr,
       "BIOMETRIE:VESK@3 TRAMIX:V3800@7/4800 SENSOR@6/38400"},
      {"fingerprint module, sensor speed, lower-case names are not the same values",
       "[biometrie]\nsystem=HALVORN\n[BELVARION]\nCOMPORT=8\n[TRAMIX]\nTYP=v3800\n[ALLGEMEIN]\n"
       "VEREINZELUNGSTECHNIK=sensor\n[SENSOR]\nCOMPORT=6\nBAUD_RATE=9600\n",
       nullptr,
       "BIOMETRIE:HALVORN@8 TRAMIX@0 WAAGE@0/1200"},
      {"reader module, no SYSTEM means no reader",
       "[BIOMETRIE]\nSYSTEM=RAVELOK\n", nullptr, "BIOMETRIE:RAVELOK@0 TRAMIX@0 WAAGE@0/1200"},
      {"no SYSTEM", "[WAAGE]\nCOMPORT=1\n", nullptr, "TRAMIX@0 WAAGE@1/1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both spellings are removed around each case, so an earlier case's file cannot leak into the
    // next.
    fs::remove(dir_ / "ov3com.ini");
    Write("kzv.ini", c.kzv_ini);
    // Written in upper case to exercise FindEntryIgnoringCase.
    if (c.ov3com_ini) Write("OV3COM.INI", c.ov3com_ini);  // found whatever its case
    SiteConfig site;
    std::string error;
    ASSERT_TRUE(site.Load(dir_.string(), &error)) << error;
    EXPECT_EQ(Describe(site.Slots()), c.expected);
    fs::remove(dir_ / "OV3COM.INI");
  }
  fs::remove(dir_ / "kzv.ini");
  SiteConfig missing;
  std::string error;
  // Once kzv.ini is gone, Load fails and its error names the missing file.
  EXPECT_FALSE(missing.Load(dir_.string(), &error));
  EXPECT_NE(error.find("kzv.ini"), std::string::npos);
}

// A scale stand-in: answers "W\r" with the weight it is set to.
class FakeScale : public Peer {
 public:
  FakeScale() : Peer("fake-scale") {}
  ~FakeScale() override { Stop(); }
  // Atomic because control commands write it while OnBytes reads it.
  std::atomic<int> weight{0};

 protected:
  // Sends one reply for each CR received and ignores the other bytes, so "W\r" gets exactly one
  // answer.
  void OnBytes(const uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; ++i) {
      if (data[i] == '\r') {
        std::string w = std::to_string(weight.load()) + "\r";
        Send(std::vector<uint8_t>(w.begin(), w.end()));
      }
    }
  }
};

// Starts from the full registry and swaps in FakeScale through Add's replace-by-slot rule.
DeviceRegistry RegistryWithFakeScale() {
  DeviceRegistry registry;
  RegisterDeviceKinds(registry);
  registry.Add({kSlotScale, "test scale", [](const DeviceSlot& slot, const SiteConfig&) -> std::unique_ptr<SimDevice> {
                  auto dev = std::make_unique<PeerDevice<FakeScale>>(kSlotScale, "scale", slot.com);
                  FakeScale* s = &dev->sim();
                  dev->AddCommand({"weight", "weight N", [s](const CommandArgs& a) {
                                     if (a.size() != 1) return ControlReply::Error("usage: weight N");
                                     s->weight = std::atoi(a[0].c_str());
                                     return ControlReply::Ok(a[0]);
                                   }});
                  dev->SetStatus([s] { return "weight " + std::to_string(s->weight.load()); });
                  return dev;
                }});
  // A second kind that claims a verb already taken.
  registry.Add({kSlotInputTerminal, "test terminal", [](const DeviceSlot& slot, const SiteConfig&) -> std::unique_ptr<SimDevice> {
                  auto dev = std::make_unique<PeerDevice<FakeScale>>(kSlotInputTerminal, "terminal", slot.com);
                  // In the test below the terminal clashes on COM5 and is not started, so "weight"
                  // reaches only the scale.
                  dev->AddCommand({"weight", "weight N", [](const CommandArgs&) { return ControlReply::Error("wrong device"); }});
                  return dev;
                }});
  return registry;
}

// The scale's answer ends with CR; a busy machine may take long to give it.
std::string Ask(SerialPort& port, const std::string& text) {
  size_t n = 0;
  EXPECT_TRUE(port.Write(text.data(), text.size(), &n));
  std::string answer;
  const auto start = std::chrono::steady_clock::now();
  // Reads until the answer ends with CR, or 30 seconds pass, whichever comes first.
  while ((answer.empty() || answer.back() != '\r') && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    char buf[32];
    size_t got = 0;
    EXPECT_TRUE(port.Read(buf, sizeof buf, &got));
    answer.append(buf, got);
  }
  return answer;
}

TEST_F(TempSite, RunningSiteWritesTheComMapAndRoutesCommands) {
  // The scale and the terminal both claim COM5; Slots lists the scale first, so it takes the port.
  // ORVANTIK without ov3com.ini gives the board COM 0, which produces the board warning.
  Write("kzv.ini", "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[WAAGE]\nCOMPORT=5\n[QD4LM]\nCOMPORT=5\n");
  SimSite site;
  std::string error;
  ASSERT_TRUE(site.Start(dir_.string(), RegistryWithFakeScale(), &error)) << error;
  ASSERT_EQ(site.devices().size(), 2u);  // I/O card and scale; the terminal clashes on COM5
  // The map is the account's alone whatever the umask, also over a map
  // that was open to all.
  { std::ofstream(dir_ / "comports.ini") << "[COMPORTS]\n"; }
  // An old map open to everyone, plus umask 0, checks that the file's mode comes from fchmod and
  // not from either of them.
  fs::permissions(dir_ / "comports.ini", fs::perms::all);
  const mode_t old_mask = ::umask(0);
  const bool written = site.WriteComMap(&error);
  ::umask(old_mask);
  ASSERT_TRUE(written) << error;
  struct stat map_stat {};
  ASSERT_EQ(::stat((dir_ / "comports.ini").c_str(), &map_stat), 0);
  // 07777 drops the file-type bits and keeps the permission and special bits.
  EXPECT_EQ(map_stat.st_mode & 07777, 0600u);

  SimDevice* scale = site.Find("SCALE");
  ASSERT_NE(scale, nullptr);
  ASSERT_EQ(scale->Ports().size(), 1u);
  const std::string path = scale->Ports()[0].path;
  // The card has no port and the terminal did not start, so the scale is the only entry.
  EXPECT_EQ(site.ComMapLine(), "KZV_COM_MAP=COM5=" + path);
  auto env = site.EnvironmentLines();
  // The I/O card is expected to add its shared-memory name as an environment line.
  EXPECT_NE(std::find(env.begin(), env.end(), "KZV_TRAMIX_SHM=" + shm_), env.end());
  bool clash = false, no_board = false;
  for (const auto& w : site.warnings()) {
    clash |= w.find("COM5 is taken") != std::string::npos;
    no_board |= w.find("BIOMETRIE:ORVANTIK") != std::string::npos;
  }
  EXPECT_TRUE(clash);
  EXPECT_TRUE(no_board);

  // The program under test finds the scale as COM5 through comports.ini.
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_);
  // With KZV_COM_MAP unset, Open can resolve "COM5" only through comports.ini in the current
  // folder.
  unsetenv("KZV_COM_MAP");
  SerialPort port;
  ASSERT_TRUE(port.Open("COM5"));
  // The working directory is restored right after the open, before any later path is used.
  fs::current_path(old_cwd);
  ASSERT_TRUE(port.SetTimeouts({50, 0, 1000, 0, 1000}));

  Control control(site);
  // The reply is "ok " followed by the text that the fake's command passes to ControlReply::Ok.
  EXPECT_EQ(control.Execute("weight 750"), "ok 750");
  EXPECT_EQ(Ask(port, "W\r"), "750\r");
  EXPECT_EQ(control.Execute("WEIGHT 80"), "ok 80");  // verbs ignore case
  EXPECT_EQ(Ask(port, "W\r"), "80\r");

  EXPECT_EQ(control.Execute("fault scale corrupt 0 once"), "ok");
  std::string corrupted = Ask(port, "W\r");
  ASSERT_EQ(corrupted.size(), 3u);
  // "corrupt 0 once" is expected to flip byte 0 of the next reply with 0xFF and keep its length:
  // '8' becomes '8' ^ 0xFF in "80\r".
  EXPECT_EQ(static_cast<uint8_t>(corrupted[0]), static_cast<uint8_t>('8' ^ 0xFF));
  EXPECT_EQ(Ask(port, "W\r"), "80\r");  // once: clean again
  EXPECT_EQ(control.Execute("fault scale garbage 00 ff"), "ok");
  // The garbage bytes come before the reply. The literal is split so that "\xff" does not take
  // "80" as more hex digits.
  EXPECT_EQ(Ask(port, "W\r"), std::string("\x00\xff" "80\r", 5));
  EXPECT_EQ(control.Execute("fault scale clear"), "ok");
  // "delay" without arguments is expected to give the same reply as an unknown fault kind.
  EXPECT_EQ(control.Execute("fault scale delay"), control.Execute("fault scale bogus"));
  EXPECT_EQ(control.Execute("fault nobody silent"), "error no device nobody");
  EXPECT_EQ(control.Execute("fault io-card silent"), "error io-card has no serial line");

  std::string log = control.Execute("log scale");
  // The log shows bytes in hex: "W\r" is 57 0D and "750\r" is 37 35 30 0D.
  EXPECT_NE(log.find("host> 57 0D"), std::string::npos) << log;
  EXPECT_NE(log.find("dev> 37 35 30 0D"), std::string::npos) << log;
  EXPECT_EQ(control.Execute("log scale clear"), "ok");

  std::string status = control.Execute("status");
  // The line is the device label, its kind in parentheses, then PeerDevice::Status: COM, path and
  // the SetStatus text.
  EXPECT_NE(status.find("device scale (WAAGE) COM5 " + path + " weight 80"), std::string::npos) << status;
  EXPECT_NE(status.find("device io-card (TRAMIX) shm " + shm_), std::string::npos) << status;
  EXPECT_EQ(status.substr(status.size() - 3), "\nok");

  EXPECT_EQ(control.Execute(""), "");
  // Blank lines and lines starting with "#" give an empty reply.
  EXPECT_EQ(control.Execute("  # a comment"), "");
  EXPECT_EQ(control.Execute("keys 1234"), "error unknown command: keys (try help)");
  EXPECT_NE(control.Execute("help").find("weight N"), std::string::npos);
  EXPECT_FALSE(control.quit_requested());
  EXPECT_EQ(control.Execute("quit"), "ok bye");
  EXPECT_TRUE(control.quit_requested());

  std::ifstream ini(dir_ / "comports.ini");
  std::string all((std::istreambuf_iterator<char>(ini)), {});
  // The file written earlier still holds the COM5 line.
  EXPECT_NE(all.find("[COMPORTS]\nCOM5=" + path + "\n"), std::string::npos) << all;
  site.Stop();
  EXPECT_TRUE(site.devices().empty());
}

TEST_F(TempSite, IoCardCommandsDriveTheInputs) {
  Write("kzv.ini", "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[TRAMIXAUSGAENGE]\nSTILLER_ALARM=5\nSENSOR_AKTIVIEREN=6\n");
  DeviceRegistry registry;
  RegisterDeviceKinds(registry);
  SimSite site;
  std::string error;
  ASSERT_TRUE(site.Start(dir_.string(), registry, &error)) << error;
  Control control(site);
  struct Step {
    const char* command;
    const char* reply;
  };
  // "button 40" is a timed press, unlike "button down", so it ends by itself below.
  const Step steps[] = {
      {"input 7 on", "ok inputs 0x80"},
      {"input 7 off", "ok inputs 0x00"},
      {"input 8 on", "error usage: input N on|off (N 0..7)"},
      {"input 1 maybe", "error usage: input N on|off (N 0..7)"},
      {"door outer open", "ok inputs 0x03"},
      {"door outer closed", "ok inputs 0x00"},
      {"door inner unlocked", "ok inputs 0x08"},
      {"door inner open", "ok inputs 0x0C"},
      {"door side open", "error usage: door outer|inner open|closed|unlocked"},
      {"inputs 0", "ok inputs 0x00"},
      {"button down", "ok inputs 0x10"},
      {"button up", "ok inputs 0x00"},
      {"inputs a5", "ok inputs 0xA5"},
      {"inputs 100", "error usage: inputs [HEX] (00..FF)"},
      {"inputs 0", "ok inputs 0x00"},
      {"button 40", "ok inputs 0x10"},
  };
  for (const Step& s : steps) EXPECT_EQ(control.Execute(s.command), s.reply) << s.command;
  // The timed press lets go by itself.
  auto* card = static_cast<IoCardDevice*>(site.Find("io-card"));
  ASSERT_NE(card, nullptr);
  // Waits up to 200 × 10 ms = 2 s for the timed press to end.
  for (int i = 0; i < 200 && card->card().Inputs() != 0; ++i) usleep(10000);
  EXPECT_EQ(card->card().Inputs(), 0);
  std::string outputs = control.Execute("outputs");
  // Bits that have no label are shown by number, as with "bit7".
  EXPECT_NE(outputs.find("ALARMSUMMER=0 ANZEIGE_SCHLEUSEFREI_INNEN=0 ANZEIGE_AUSSEN_FREI=0 STILLER_ALARM=0 "
                         "SENSOR_AKTIVIEREN=0 bit7=0"),
            std::string::npos)
      << outputs;
}

// The outputs are labelled where KZV drives them, by its defaults too.
TEST_F(TempSite, OutputLabelsFollowKzvsDefaults) {
  // Traced through MakeIoCard: with ALARMSUMMER at 7 and STILLER_ALARM at 2, bit 2 shows
  // STILLER_ALARM, bit 5 loses its default and prints "bit5", and bit 7 shows ALARMSUMMER.
  const struct {
    const char* ini;
    const char* expected;
  } cases[] = {
      {"[BIOMETRIE]\nSYSTEM=ORVANTIK\n",
       "TUEROEFFNER_INNEN=0 MOTORSCHLOSS_AUSSEN=0 ALARMSUMMER=0 ANZEIGE_SCHLEUSEFREI_INNEN=0 "
       "ANZEIGE_AUSSEN_FREI=0 STILLER_ALARM=0 SENSOR_AKTIVIEREN=0 bit7=0"},
      {"[BIOMETRIE]\nSYSTEM=ORVANTIK\n[TRAMIXAUSGAENGE]\nALARMSUMMER=7\nSTILLER_ALARM=2\n",
       "TUEROEFFNER_INNEN=0 MOTORSCHLOSS_AUSSEN=0 STILLER_ALARM=0 ANZEIGE_SCHLEUSEFREI_INNEN=0 "
       "ANZEIGE_AUSSEN_FREI=0 bit5=0 SENSOR_AKTIVIEREN=0 ALARMSUMMER=0"},
  };
  DeviceRegistry registry;
  RegisterDeviceKinds(registry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    Write("kzv.ini", c.ini);
    // A fresh site for each case, with the registry reused.
    SimSite site;
    std::string error;
    ASSERT_TRUE(site.Start(dir_.string(), registry, &error)) << error;
    Control control(site);
    EXPECT_NE(control.Execute("outputs").find(c.expected), std::string::npos) << control.Execute("outputs");
  }
}

// A technician leaves a device out to put a real one (or another tool) on
// its port: it is not started and its port is not in the COM map.
TEST_F(TempSite, DeviceLeftOutKeepsItsPortFree) {
  Write("kzv.ini", "[BIOMETRIE]\nSYSTEM=VESK\n[BELVARION]\nCOMPORT=3\n[WAAGE]\nCOMPORT=5\n");
  DeviceRegistry registry;
  RegisterDeviceKinds(registry);
  SimSite site;
  // Must be set before Start, which is the only place the set is read.
  site.SetWithout({"scale"});
  std::string error;
  ASSERT_TRUE(site.Start(dir_.string(), registry, &error)) << error;
  EXPECT_EQ(site.ComMapLine().find("COM5="), std::string::npos) << site.ComMapLine();
  EXPECT_NE(site.ComMapLine().find("COM3="), std::string::npos) << site.ComMapLine();
  for (const auto& d : site.devices()) EXPECT_NE(d->label(), "scale");
  EXPECT_NE(std::find(site.warnings().begin(), site.warnings().end(), "left out: scale (COM5)"), site.warnings().end());
}

// KZV reads the inputs every 200 ms: a press or a door change shorter than
// two reads could be lost, whatever a script sends.
TEST_F(TempSite, ContactsHoldForTwoInputReads) {
  Write("kzv.ini", "[BIOMETRIE]\nSYSTEM=ORVANTIK\n");
  DeviceRegistry registry;
  RegisterDeviceKinds(registry);
  SimSite site;
  std::string error;
  ASSERT_TRUE(site.Start(dir_.string(), registry, &error)) << error;
  Control control(site);
  auto* card = static_cast<IoCardDevice*>(site.Find("io-card"));
  ASSERT_NE(card, nullptr);
  using Ms = std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(control.Execute("button 1"), "ok inputs 0x10");
  std::this_thread::sleep_for(Ms(300));
  EXPECT_EQ(card->card().Inputs(), 0x10) << "a 1 ms press still lasts two reads";
  // 0x13 is the press (0x10) still held plus the open outer door (0x03).
  EXPECT_EQ(control.Execute("door outer open"), "ok inputs 0x13");
  // The door stays open 400 ms; the press has ended meanwhile.
  EXPECT_EQ(control.Execute("door outer closed"), "ok inputs 0x00");
  EXPECT_EQ(control.Execute("door outer open"), "ok inputs 0x03");
  // The open and the closed state each held 400 ms before the next change, so at least 800 ms have
  // passed since start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(2 * 400)) << "each door change held 400 ms";
}

}  // namespace
}  // namespace kzv::sim
