/*
 * Binds the Kassierer columns to a record set and offers name and ID finds. Each find runs inside
 * Atomically and can copy the found row out in the same call. The access check compares a local
 * time with the cashier's validity dates and with the Zutritt windows of that weekday.
 * OnBeforeWrite refuses a name that another row already has, trailing blanks aside.
 */
#include "kzv/database/kassierer_set.h"

#include <tuple>

#include "kzv/database/zutrittszeiten_set.h"
#include "platform/dao_error.h"
#include "platform/tick.h"

namespace kzv::db {

using dao::Field;
using dao::RightTrim;
using dao::Trimmed;

namespace {

// Leading digits of `text` as a number; -1 when there are none.
int LeadingNumber(std::string_view text) {
  // "07" gives 7, "7:" gives 7, and ":5" gives -1. The value is abandoned above 100000, so long
  // digit runs cannot overflow.
  int value = -1;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = (value < 0 ? 0 : value * 10) + (c - '0');
    if (value > 100000) return -1;
  }
  return value;
}

// "hh:mm": hours from the first two characters, minutes from the last two.
int WindowMinutes(std::string_view text) {
  // Trims trailing blanks while keeping the view's start. "17:00" gives 1020 and "9:30" gives
  // 9*60+30=570, because the leading digits stop at ":". "24:00" gives 1440, so such a window
  // still covers 23:59. An empty text gives -1.
  text = std::string_view(text.data(), RightTrim(text).size());
  if (text.size() < 4) return -1;
  int h = LeadingNumber(text.substr(0, 2));
  int m = LeadingNumber(text.substr(text.size() - 2));
  if (h < 0 || m < 0) return -1;
  return h * 60 + m;
}

}  // namespace

bool ParseGermanDate(std::string_view text, int* day, int* month, int* year) {
  // Split at the dots rather than at fixed places, so that "1.2.2030"
  // reads as the day it names.
  auto first = text.find('.');
  auto last = text.rfind('.');
  // Fewer than two dots, such as "31122029", fail here.
  if (first == std::string_view::npos || first == last) return false;
  auto number = [](std::string_view s, int* out) {
    // Each part must have 1 to 4 digits, and signs or blanks fail.
    if (s.empty() || s.size() > 4) return false;
    int v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
  };
  if (!number(text.substr(0, first), day) || !number(text.substr(first + 1, last - first - 1), month) ||
      !number(text.substr(last + 1), year)) {
    return false;
  }
  // The day is checked only against 1..31, and the year must have exactly four digits, so "1.1.20"
  // fails.
  return *day >= 1 && *day <= 31 && *month >= 1 && *month <= 12 && text.substr(last + 1).size() == 4;
}

bool CheckAccessTime(dao::Database& db, const KassiererRecord& cashier, const std::tm& now) {
  int d1, m1, y1, d2, m2, y2;
  if (!ParseGermanDate(RightTrim(cashier.Gueltig_von), &d1, &m1, &y1) ||
      !ParseGermanDate(RightTrim(cashier.Gueltig_bis), &d2, &m2, &y2)) {
    return false;
  }
  // Valid from the first day's midnight through the whole last day.
  auto today = std::make_tuple(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  // The tuples compare year, then month, then day, so any time on the last valid day passes.
  if (today < std::make_tuple(y1, m1, d1) || today > std::make_tuple(y2, m2, d2)) return false;

  // tm_wday counts from Sunday = 0; (0+6)%7=6 picks "Sonntag" and Monday (1) picks index 0.
  const char* weekday = kWochentage[(now.tm_wday + 6) % 7];
  const int minute_now = now.tm_hour * 60 + now.tm_min;  // seconds do not count

  CZutrittszeitenSet windows(&db);
  windows.SetFilter(Field("ID") == cashier.ID && Field("Wochentag") == weekday);
  windows.Open();
  bool admitted = false;
  // Stops at the first window that admits; a window with an unreadable end gives -1 and is passed
  // over.
  while (!admitted && !windows.IsEOF()) {
    int from = WindowMinutes(windows.m_Uhrzeit_von);
    int to = WindowMinutes(windows.m_Uhrzeit_bis);
    // A window whose start lies after its end admits nobody.
    if (from >= 0 && to >= 0 && from <= minute_now && minute_now <= to) admitted = true;
    windows.MoveNext();
  }
  windows.Close();
  return admitted;
}

CKassiererSet::CKassiererSet(dao::Database* database) : CMultiDaoRecordSet(database) {
  // The template arrays and the saved fields are not bound, so they are not read from or written
  // to the table.
  BindText("Name", &m_Name);
  BindBool("Gesperrt", &m_Gesperrt);
  BindLong("ID", &m_ID);
  BindLong("Gewicht", &m_Gewicht);
  BindText("Gueltig_bis", &m_Gueltig_bis);
  BindText("Gueltig_von", &m_Gueltig_von);
  BindBool("Finger_erfasst", &m_Finger_erfasst);
  BindBool("Einen_Finger_erfassen", &m_Einen_Finger_erfassen);
  BindText("Stiller_Alarm_Finger", &m_Stiller_Alarm_Finger);
  BindByte("Sensor_Messwert_1", &m_Sensor_Messwert_1);
  BindByte("Sensor_Messwert_2", &m_Sensor_Messwert_2);
}

KassiererRecord CKassiererSet::Record() const {
  KassiererRecord r;
  CopyTo(&r);
  return r;
}

void CKassiererSet::CopyTo(KassiererRecord* r) const {
  // A null target is allowed because every find takes its copy argument optionally.
  if (!r) return;
  r->Name = m_Name;
  r->Gesperrt = m_Gesperrt;
  r->ID = m_ID;
  r->Gewicht = m_Gewicht;
  r->Gueltig_bis = m_Gueltig_bis;
  r->Gueltig_von = m_Gueltig_von;
  r->Finger_erfasst = m_Finger_erfasst;
  r->Einen_Finger_erfassen = m_Einen_Finger_erfassen;
  r->Stiller_Alarm_Finger = m_Stiller_Alarm_Finger;
  r->Sensor_Messwert_1 = m_Sensor_Messwert_1;
  r->Sensor_Messwert_2 = m_Sensor_Messwert_2;
}

bool CKassiererSet::FindByName(std::string_view name, KassiererRecord* copy) {
  std::string wanted = RightTrim(name);
  return Atomically([&] {
    if (!IsOpen()) Open();
    // Runs under the current filter, so a row hidden by it is not found.
    if (!FindFirst(Trimmed("Name") == wanted)) return false;
    CopyTo(copy);
    return true;
  });
}

bool CKassiererSet::FindByID(int32_t id, KassiererRecord* copy) {
  return Atomically([&] {
    // Clears the filter before the requery, so an ID outside a previous filter is still found.
    SetFilter({});
    if (IsOpen()) {
      Requery();
    } else {
      Open();
    }
    if (!FindFirst(Field("ID") == id)) return false;
    CopyTo(copy);
    return true;
  });
}

bool CKassiererSet::ExistsIDOrName(int32_t id, std::string_view name) {
  std::string wanted = RightTrim(name);
  return Atomically([&] {
    if (!IsOpen()) Open();
    // The position is saved before FindFirst moves the cursor and restored after MoveFirst.
    // Position 0 is already the first row, and an empty set is never searched.
    long position = GetAbsolutePosition();
    bool found = false;
    if (GetRecordCount() > 0) {
      found = FindFirst(Field("ID") == id || Trimmed("Name") == wanted);
      MoveFirst();
      if (position > 0) SetAbsolutePosition(position);
    }
    return found;
  });
}

bool CKassiererSet::FindSavedID(KassiererRecord* copy) { return FindByID(m_SavedID, copy); }

bool CKassiererSet::CheckAccessTime(const kzv::Clock& clock) {
  // The clock is read before the atomic call, and the row is copied inside it, so the row and the
  // time are taken together with that call.
  const std::tm now = clock.LocalNow();
  return Atomically([&] {
    dao::Database* db = database();
    if (!db) return false;
    return db::CheckAccessTime(*db, Record(), now);
  });
}

void CKassiererSet::OnBeforeWrite(dao::Database& db, std::optional<int64_t> rowid, const dao::RowValues& row) {
  const dao::Value* name = dao::FindValue(row, "Name");
  // A write without a Name value is not checked.
  if (!name || name->IsNull()) return;
  dao::Value clash =
      db.QueryValue("SELECT count(*) FROM \"Kassierer\" WHERE rtrim(\"Name\", ' ') = rtrim(?, ' ') AND rowid <> ?",
                    {*name, dao::Value(static_cast<long long>(rowid.value_or(-1)))});
  if (clash.AsInteger() > 0) {
    throw dao::DaoException(dao::kErrDuplicateValue,
                            "a cashier named \"" + RightTrim(name->AsText()) + "\" exists already");
  }
}

}  // namespace kzv::db
