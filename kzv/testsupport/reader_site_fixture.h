// The whole program on a site whose reader identifies the finger alone (the
// identification unit or the fingerprint module on COM3), with the I/O
// card (shared memory) and the scale on COM5: kzv.ini, a database with one
// cashier admitted all week, the environment that binds the simulators,
// the site's folder as the working folder, and one visit of the cashier
// through the mantrap.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "kzv/mantrap/access_cycle.h"
#include "kzv/mantrap/site_devices.h"
#include "kzv/testsupport/frame_fixture.h"
#include "sim/io_card.h"
#include "sim/scale.h"

namespace kzv::frame_testing {

// Waits up to `seconds` for `done`, looking every 5 ms.
inline bool Await(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ReaderSiteTest : public ::testing::Test {
 protected:
  enum Out { kInnerOpener = 0, kOuterLock = 1, kSilentOut = 5 };
  enum In { kOuterDoor = 0, kInnerDoor = 2, kButton = 4 };

  // kzv.ini for `system` ("VESK", "HALVORN") plus `extra_ini`, and a fresh
  // database.
  void WriteSite(const std::string& system, const std::string& extra_ini = "") {
    site_.WriteIni(
        "[BIOMETRIE]\nSYSTEM=" + system +
        "\n[BELVARION]\nCOMPORT=3\n[WAAGE]\nCOMPORT=5\nSCHWELLENWERT=20\nTOLERANZ=10\n"
        "[TRAMIX]\nTYP=PCI\n[TRAMIXAUSGAENGE]\nSTILLER_ALARM=5\nSENSOR_AKTIVIEREN=6\n"
        "[TIMEOUTS]\nSCHLEUSE_BELEGT=300\nBEDIENER_ABMELDUNG=300\nBESTROMUNG_AUSSEN=30\nBESTROMUNG_INNEN=30\n"
        "DAUER_STILLER_ALARM=10\n[ALLGEMEIN]\nSPRACHE=DE\n" +
        extra_ini);
    site_.CreateDatabase();
  }

  // A cashier of 80 kg, valid 2020 to 2029, admitted all day every day.
  void AddCashier(int id, const std::string& name, bool finger_enrolled) {
    auto db = dao::Database::Open(db::DatabasePath(site_.dir()));
    db->Execute(
        "INSERT INTO Kassierer (Name, ID, Gewicht, Gueltig_von, Gueltig_bis, Gesperrt, Finger_erfasst, "
        "Einen_Finger_erfassen, Stiller_Alarm_Finger, Sensor_Messwert_1, Sensor_Messwert_2) "
        "VALUES (?, ?, 80, '01.01.2020', '31.12.2029', 0, ?, 0, '', 0, 0)",
        {name, id, finger_enrolled ? 1 : 0});
    for (const std::string& day : CKZVApp::WeekdayNames()) {
      db->Execute(
          "INSERT INTO Zutritt (\"Index\", ID, Wochentag, Uhrzeit_von, Uhrzeit_bis) VALUES (0, ?, ?, '00:00', '24:00')",
          {id, day});
    }
  }

  // Creates the card and starts the scale; the reader (already started)
  // is COM3. From here on the site's folder is the working folder.
  void StartDevices(const std::string& shm_prefix, const std::string& reader_path) {
    shm_ = shm_prefix + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    ASSERT_TRUE(scale_.Start());
    setenv("KZV_COM_MAP", ("COM3=" + reader_path + ",COM5=" + scale_.device_path()).c_str(), 1);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(site_.dir());
  }

  // Undoes StartDevices; the caller stops its reader.
  void StopDevices() {
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    unsetenv("KZV_COM_MAP");
    unsetenv("KZV_TRAMIX_SHM");
    scale_.Stop();
    card_.Destroy();
  }

  // One visit: the button, in through the outer door with the finger that
  // `present` lays on the reader, and (when let in) through the inner door.
  // Each door stays open until the access cycle has seen it: a slowed
  // thread could miss a short opening. `failed` names the first step that
  // did not come.
  void Visit(CKZVFrameApp& app, std::string& failed, const std::function<void()>& present, bool let_in) {
    auto step = [&](const char* what, const std::function<bool()>& done) {
      if (failed.empty() && !Await(done)) failed = what;
      return failed.empty();
    };
    auto* site = dynamic_cast<SiteDevices*>(&app.devices());
    CAccessCycle* cycle = site != nullptr ? site->access_cycle() : nullptr;
    if (cycle == nullptr) {
      if (failed.empty()) failed = "access cycle";
      return;
    }
    const uint32_t entries = cycle->OuterDoorOpenings();
    const uint32_t passages = cycle->InnerDoorOpenings();
    step("outer door released", [&] {
      card_.SetInput(kButton, true);
      return card_.Output(kOuterLock);
    });
    card_.SetInput(kButton, false);
    present();
    card_.SetInput(kOuterDoor, true);
    scale_.SetWeight(82);
    step("release ends at the open door", [&] { return !card_.Output(kOuterLock); }) &&
        step("access cycle sees the outer door", [&] { return cycle->OuterDoorOpenings() > entries; }) &&
        step("weight read", [&] { return site->scale() != nullptr && site->scale()->GetWeight() == 82; });
    card_.SetInput(kOuterDoor, false);
    if (!let_in) return;
    step("inner door released", [&] { return card_.Output(kInnerOpener); });
    card_.SetInput(kInnerDoor, true);
    scale_.SetWeight(0);
    step("access cycle sees the inner door", [&] { return cycle->InnerDoorOpenings() > passages; });
    card_.SetInput(kInnerDoor, false);
  }

  // The first event that starts with `prefix`, empty when there is none.
  std::string EventStartingWith(const std::string& prefix) const {
    for (const std::string& text : site_.ProtokollTexts()) {
      if (text.rfind(prefix, 0) == 0) return text;
    }
    return {};
  }
  size_t CountEvents(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& text : site_.ProtokollTexts()) n += text.rfind(prefix, 0) == 0;
    return n;
  }

  Site site_;
  std::string shm_;
  sim::IoCard card_;
  sim::ScaleSim scale_;
  std::filesystem::path old_cwd_;
};

}  // namespace kzv::frame_testing
