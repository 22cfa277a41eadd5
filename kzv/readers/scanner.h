// CScanner: the rest of KZV reaches the finger back ends only through this
// facade, which takes the framework's (Qt) strings and owns the back end.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "kzv/readers/identify_api.h"

// The framework copy of one finger_record that the cashier form shows.
struct CFingerRecord {
  QString m_Person;
  QString m_Second;  // left empty by the facade
  uint16_t m_ModulePersonId = 0;
  int32_t m_Hand = 0;
  int32_t m_Finger = 0;
  uint32_t m_ValueA = 0;
  std::time_t m_TimeStamp = std::time(nullptr);
  uint32_t m_ValueB = 0;
  uint32_t m_RangeLow = 0;
  uint32_t m_RangeHigh = 0;
  int32_t m_CompareClass = 0;
  QByteArray m_Template;

  static CFingerRecord From(const finger_record& r);
};
using CFingerRecordArray = QVector<CFingerRecord>;

enum ScannerType : int { kScannerVesk = 1, kScannerHalvorn = 2 };

// Makers of the two back ends; the application fills in those it links.
struct ScannerBackends {
  std::function<std::unique_ptr<identify_api>()> vesk;     // type 1
  std::function<std::unique_ptr<identify_api>()> halvorn;  // type 2
};
// The back ends built into this program.
ScannerBackends DefaultScannerBackends();

class CScanner {
 public:
  // Throws identify_critical("unknown scanner type", -1) for a type other
  // than 1 or 2, and for a type whose back end is not part of the program.
  explicit CScanner(int type, const ScannerBackends& backends = DefaultScannerBackends());
  // Takes a back end made elsewhere (the tests' recording one).
  explicit CScanner(std::unique_ptr<identify_api> api);
  CScanner(const CScanner&) = delete;
  CScanner& operator=(const CScanner&) = delete;
  ~CScanner();

  void Open(const QString& port);
  void Close();
  bool IsBusy();
  void Enroll(const QString& person, int hand, int finger, identify_prompt_callback callback, void* argument,
              int timeout_s);
  // Appends a CFingerRecord per record of the person.
  void GetFingers(const QString& person, CFingerRecordArray& records);
  void DeletePerson(const QString& person);
  void DeleteFinger(const QString& person, int hand, int finger);
  void Load(const QString& path);
  void Save(const QString& path);
  // `person` is emptied first and stays empty when nobody matched.
  void Identify(QString& person, int& hand, int& finger, int& level, bool& in_range, identify_prompt_callback callback,
                void* argument, int timeout_s);
  void Connect();

  identify_api& api() { return *api_; }

 private:
  std::unique_ptr<identify_api> api_;
};
