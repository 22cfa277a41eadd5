// The cashier table "Kassierer" and the finds and the access check the
// mantrap relies on.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "kzv/database/multi_dao_recordset.h"

namespace kzv {
class Clock;
}

namespace kzv::db {

// "Montag" .. "Sonntag", index 0 = Monday.
inline constexpr std::array<const char*, 7> kWochentage = {"Montag",  "Dienstag", "Mittwoch", "Donnerstag",
                                                           "Freitag", "Samstag",  "Sonntag"};

// One cashier row, copied out of the set in one go.
struct KassiererRecord {
  std::string Name;
  bool Gesperrt = false;
  int32_t ID = 0;
  int32_t Gewicht = 0;
  std::string Gueltig_bis;
  std::string Gueltig_von;
  bool Finger_erfasst = false;
  bool Einen_Finger_erfassen = false;
  std::string Stiller_Alarm_Finger;
  uint8_t Sensor_Messwert_1 = 0;
  uint8_t Sensor_Messwert_2 = 0;
};

class CKassiererSet : public CMultiDaoRecordSet {
 public:
  static constexpr size_t kTemplateBytes = 1200;

  explicit CKassiererSet(dao::Database* database);

  std::string m_Name;
  bool m_Gesperrt = false;
  int32_t m_ID = 0;
  int32_t m_Gewicht = 0;
  std::string m_Gueltig_bis;
  std::string m_Gueltig_von;
  bool m_Finger_erfasst = false;
  bool m_Einen_Finger_erfassen = false;
  std::string m_Stiller_Alarm_Finger;
  uint8_t m_Sensor_Messwert_1 = 0;
  uint8_t m_Sensor_Messwert_2 = 0;

  // The optical board's templates of the first and the second finger.
  std::array<uint8_t, kTemplateBytes> m_Template1{};
  std::array<uint8_t, kTemplateBytes> m_Template2{};
  // Kept for the cashier form.
  int32_t m_SavedID = 0;
  bool m_SavedFlag = false;

  std::string GetDefaultDBName() const override { return "kzvdaten.mdb"; }
  std::string GetDefaultSQL() const override { return "[Kassierer]"; }

  // Each find runs as one call on the user-interface thread; with `copy`
  // the found row is copied out in the same call, so another thread's find
  // cannot change it before the caller reads it.
  //
  // The first row (current filter kept, no requery) whose name without
  // trailing blanks equals `name` without trailing blanks.
  bool FindByName(std::string_view name, KassiererRecord* copy = nullptr);
  // Clears the filter and requeries; the first row with this ID.
  bool FindByID(int32_t id, KassiererRecord* copy = nullptr);
  // Whether a row has this ID or this name (both compared without trailing
  // blanks); the current row is kept.
  bool ExistsIDOrName(int32_t id, std::string_view name);
  bool FindSavedID(KassiererRecord* copy = nullptr);

  bool IsFingerEnrolled() const { return m_Finger_erfasst; }
  // Gewicht at least the scale's threshold (SCHWELLENWERT).
  bool HasWeight(int32_t threshold) const { return m_Gewicht >= threshold; }

  // Whether the current row's cashier may enter now.
  bool CheckAccessTime(const kzv::Clock& clock);

  KassiererRecord Record() const;

 protected:
  // Refuses a name that another row has, trailing blanks aside.
  void OnBeforeWrite(dao::Database& db, std::optional<int64_t> rowid, const dao::RowValues& row) override;

 private:
  void CopyTo(KassiererRecord* copy) const;
};

// The access check for one cashier at the local time `now`: within the
// validity dates (both days whole) and inside one of today's windows in
// the "Zutritt" table, both ends included.
bool CheckAccessTime(dao::Database& db, const KassiererRecord& cashier, const std::tm& now);

// "dd.mm.yyyy" to its parts; false for anything else.
bool ParseGermanDate(std::string_view text, int* day, int* month, int* year);

}  // namespace kzv::db
