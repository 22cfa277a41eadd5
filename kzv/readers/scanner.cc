/*
 * Adapts between Qt strings and the std::string interface of identify_api. Each CScanner call
 * converts its QString arguments with Std and forwards them to the owned back end, and results are
 * converted back the other way. CFingerRecord::From copies a finger_record field by field,
 * including the template bytes into a QByteArray. Both constructors throw unless they end up with
 * a back end, so the forwarding methods use api_ without checks.
 */
#include "kzv/readers/scanner.h"

#include <string>

namespace {

// toStdString yields UTF-8, so a name such as "Müller" reaches the back end as UTF-8 bytes.
std::string Std(const QString& text) { return text.toStdString(); }

}  // namespace

CFingerRecord CFingerRecord::From(const finger_record& r) {
  CFingerRecord c;
  // m_Second is not set here, so it keeps its empty default.
  c.m_Person = QString::fromStdString(r.person);
  c.m_ModulePersonId = r.module_person_id;
  c.m_Hand = r.hand;
  c.m_Finger = r.finger;
  c.m_ValueA = r.value_a;
  c.m_TimeStamp = r.time_stamp;
  c.m_ValueB = r.value_b;
  c.m_RangeLow = r.range_low;
  c.m_RangeHigh = r.range_high;
  c.m_CompareClass = r.compare_class;
  c.m_Template =
      QByteArray(reinterpret_cast<const char*>(r.template_data.data()), static_cast<qsizetype>(r.template_data.size()));
  return c;
}

CScanner::CScanner(int type, const ScannerBackends& backends) {
  // For any type other than 1 or 2, and for a known type whose maker was left unset, make is an
  // empty std::function, so no maker runs and the throw below follows.
  const auto& make = type == kScannerVesk ? backends.vesk : type == kScannerHalvorn ? backends.halvorn : nullptr;
  if (make) api_ = make();
  // A maker that returns null also ends in this throw.
  if (!api_) throw identify_critical("unknown scanner type", -1);
}

CScanner::CScanner(std::unique_ptr<identify_api> api) : api_(std::move(api)) {
  if (!api_) throw identify_critical("unknown scanner type", -1);
}

CScanner::~CScanner() = default;

void CScanner::Open(const QString& port) { api_->open(Std(port)); }
void CScanner::Close() { api_->close(); }
bool CScanner::IsBusy() { return api_->is_busy(); }

void CScanner::Enroll(const QString& person, int hand, int finger, identify_prompt_callback callback, void* argument,
                      int timeout_s) {
  api_->enroll(Std(person), hand, finger, callback, argument, timeout_s);
}

void CScanner::GetFingers(const QString& person, CFingerRecordArray& records) {
  std::vector<finger_record> found;
  api_->get_fingers(Std(person), found);
  // Records are appended, so entries already in the array are kept.
  for (const finger_record& r : found) records.append(CFingerRecord::From(r));
}

void CScanner::DeletePerson(const QString& person) { api_->delete_person(Std(person)); }
void CScanner::DeleteFinger(const QString& person, int hand, int finger) {
  api_->delete_finger(Std(person), hand, finger);
}
void CScanner::Load(const QString& path) { api_->load(Std(path)); }
void CScanner::Save(const QString& path) { api_->save(Std(path)); }

void CScanner::Identify(QString& person, int& hand, int& finger, int& level, bool& in_range,
                        identify_prompt_callback callback, void* argument, int timeout_s) {
  // Cleared first so that a throwing identify leaves no earlier name behind; otherwise person is
  // replaced by who, which stays empty unless the back end writes a name.
  person.clear();
  std::string who;
  api_->identify(who, hand, finger, level, in_range, callback, argument, timeout_s);
  person = QString::fromStdString(who);
}

void CScanner::Connect() { api_->connect(); }
