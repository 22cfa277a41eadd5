#include "kzv/ui/finger_enrol_view.h"

#include <algorithm>
#include <cstdio>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/readers/scanner.h"
#include "kzv/ui/wait_cursor.h"

namespace {

constexpr unsigned kEnrolFailed = kzv::text_id::kEnrolmentFailed;
constexpr unsigned kDeleteFailed = kzv::text_id::kFingerNotDeleted;
constexpr unsigned kUnknownException = kzv::text_id::kUnknownException;

using kzv::WaitCursor;

std::string ExceptionLine(const identify_exception& e) {
  char line[1200];
  std::snprintf(line, sizeof line, "Fehler in Funktion: %s, Errorcode: %x", e.what(), static_cast<unsigned>(e.code()));
  return line;
}

std::string RightTrim(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

}  // namespace

CFingerEnrolView::CFingerEnrolView(const KassiererViewContext& context, FingerEnrolServices services, QWidget* parent)
    : CKassiererView(context, parent), services_(std::move(services)) {}

// Whatever the outcome, the record is stored: the form shows it again,
// ready for the next command.
CFingerEnrolView::BrowseOnExit::~BrowseOnExit() { view->SetMode(kBrowse); }

bool CFingerEnrolView::Exchange() {
  // The exchange writes the row the cashier set stands on.
  if (!context().kassierer->FindByID(IdMirror())) return false;
  return ExchangeRecord();
}

std::string CFingerEnrolView::Person() const { return RightTrim(NameMirror()); }

void CFingerEnrolView::Show(const std::string& text) {
  context().app->prompter().Show(CKZVApp::kCaption, text, kzv::PromptIcon::kNone);
}

void CFingerEnrolView::Log(const std::string& text) { context().app->WriteLogLine(text); }

void CFingerEnrolView::EditCashier(const std::function<void(kzv::db::CKassiererSet&)>& change) {
  kzv::db::CKassiererSet& set = *context().kassierer;
  if (!set.FindByID(IdMirror())) return;
  set.Edit();
  change(set);
  set.Update();
}

std::string CFingerEnrolView::AlarmLabel() {
  kzv::db::KassiererRecord record;
  if (!context().kassierer->FindByID(IdMirror(), &record)) return {};
  return RightTrim(record.Stiller_Alarm_Finger);
}

void CFingerEnrolView::CashierChanged() {
  context().app->WriteProtokollEntry(
      CKZVApp::FormatKassiererMessage(kzv::text_id::kCashierChanged, Person(), IdMirror()));
}

void CFingerEnrolView::StoreSeparationReference() {
  if (context().enrollment_station) return;
  kzv::db::KassiererRecord before;
  if (!context().kassierer->FindByID(IdMirror(), &before)) return;
  if (!context().uses_sensor) {
    if (!services_.current_weight) return;
    const int weight = services_.current_weight();
    if (weight == before.Gewicht) return;
    EditCashier([&](kzv::db::CKassiererSet& set) { set.m_Gewicht = weight; });
    ReloadFields();  // the next exchange must not write the old weight back
    return;
  }
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  // A failed read stores nothing.
  if (!services_.read_sensor_values || !services_.read_sensor_values(&value1, &value2)) return;
  if (value1 == before.Sensor_Messwert_1 && value2 == before.Sensor_Messwert_2) return;
  EditCashier([&](kzv::db::CKassiererSet& set) {
    set.m_Sensor_Messwert_1 = value1;
    set.m_Sensor_Messwert_2 = value2;
  });
  ReloadFields();
}

std::string CFingerEnrolView::FailureText(bool timed_out) const {
  std::string text = kzv::LoadStringId(kEnrolFailed);
  // A capture the prompt callback refused never waited for a finger: say
  // what the supervisor has to see to first.
  const std::string missing = timed_out && services_.capture_missing ? services_.capture_missing() : std::string();
  if (!missing.empty()) text += "\n" + missing;
  return text;
}

bool CFingerEnrolView::EnrollFinger() {
  bool taken = false;
  const bool enrolled = EnrolSelected(&taken);
  if (taken) CashierChanged();
  return enrolled;
}

bool CFingerEnrolView::EnrolSelected(bool* taken) {
  if (!context().scanner) return false;
  if (!SaveRecord()) return false;
  if (!Exchange()) return false;
  BrowseOnExit browse{this};
  int hand = 0;
  int finger = 0;
  FingerOfIndex(SelectedFingerIndex(), &hand, &finger);
  WaitCursor wait;
  if (services_.reset_prompt_counters) services_.reset_prompt_counters();
  auto fail = [&](int prompt, const std::string& line, bool timed_out) {
    wait.End();
    const std::string text = FailureText(timed_out);
    if (services_.play_prompt) services_.play_prompt(prompt, true);
    Show(text);
    Log(line);
  };
  try {
    const QString person = QString::fromStdString(Person());
    context().scanner->Enroll(person, hand, finger, services_.prompt_callback, services_.prompt_argument,
                              kEnrolTimeoutS);
    // The back end holds the finger now, whatever fails below.
    *taken = true;
    context().scanner->Save(QString::fromStdString(context().finger_data_path));
    ShowFingers();
    StoreSeparationReference();
  } catch (const identify_time_out& e) {
    fail(kPromptTimedOut, ExceptionLine(e), true);
    return false;
  } catch (const identify_exception& e) {
    fail(kPromptFailed, ExceptionLine(e), false);
    return false;
  } catch (...) {
    wait.End();
    const std::string& text = kzv::LoadStringId(kUnknownException);
    Log(text);
    Show(text);
    return false;
  }
  if (services_.play_prompt) services_.play_prompt(kPromptEnrolled, false);
  return true;
}

bool CFingerEnrolView::HasFinger(int hand, int finger) {
  CFingerRecordArray fingers;
  context().scanner->GetFingers(QString::fromStdString(Person()), fingers);
  return std::any_of(fingers.begin(), fingers.end(),
                     [&](const CFingerRecord& r) { return r.m_Hand == hand && r.m_Finger == finger; });
}

bool CFingerEnrolView::DeleteFinger() {
  const std::string& failure = kzv::LoadStringId(kDeleteFailed);
  if (!context().scanner) return false;
  // What was typed is stored first, as by Speichern: a refused value stays
  // in the form to be put right, and no finger goes.
  if (!SaveRecord() || !Exchange()) return false;
  BrowseOnExit browse{this};
  int hand = 0;
  int finger = 0;
  FingerOfIndex(SelectedFingerIndex(), &hand, &finger);
  WaitCursor wait;
  bool deleted = false;
  bool changed = false;
  try {
    // A finger that is not enrolled: nothing to delete, and the supervisor
    // is told so instead of a silent no-op.
    if (!HasFinger(hand, finger)) {
      wait.End();
      Show(kzv::LoadStringId(kzv::text_id::kFingerNotEnrolled));
      return false;
    }
    context().scanner->DeleteFinger(QString::fromStdString(Person()), hand, finger);
    changed = true;
    context().scanner->Save(QString::fromStdString(context().finger_data_path));
    // The alarm finger is forgotten only once its finger is really gone.
    const std::string label = FingerLabel(hand, finger);
    if (!label.empty() && AlarmLabel() == label) {
      EditCashier([](kzv::db::CKassiererSet& set) { set.m_Stiller_Alarm_Finger.clear(); });
    }
    ShowFingers();
    deleted = true;
  } catch (const identify_exception& e) {
    wait.End();
    Show(failure);
    Log(ExceptionLine(e));
  } catch (...) {
    wait.End();
    const std::string& text = kzv::LoadStringId(kUnknownException);
    Log(text);
    Show(text);
  }
  if (changed) CashierChanged();
  return deleted;
}

void CFingerEnrolView::EnrollAlarmFinger() {
  if (!context().scanner) {
    // Where no scanner enrols at the form (the optical board enrols at the
    // first access, the reader module with its own buttons) there is no
    // alarm finger to enrol.
    Show(kzv::LoadStringId(kEnrolFailed) + "\n" + kzv::LoadStringId(kzv::text_id::kNoAlarmFinger));
    return;
  }
  // A failed enrolment leaves the alarm finger as it was (its message has
  // been shown without a wait cursor).
  bool taken = false;
  if (EnrolSelected(&taken)) {
    WaitCursor wait;
    int hand = 0;
    int finger = 0;
    FingerOfIndex(SelectedFingerIndex(), &hand, &finger);
    const std::string label = FingerLabel(hand, finger);
    EditCashier([&](kzv::db::CKassiererSet& set) { set.m_Stiller_Alarm_Finger = label; });
    ShowFingers();
  }
  // One event for the finger and its mark.
  if (taken) CashierChanged();
}
