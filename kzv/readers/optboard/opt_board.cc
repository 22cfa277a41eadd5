/*
 * Forwards each board operation one to one to its QEM_WIN library call and keeps the board's ten
 * settings as int16_t fields that convert to and from the configuration's OrvantikParams.
 * SetSettings only fills the fields, and ApplySettings pushes the current fields to the board, so
 * new values reach the board only when SetSettings runs before ApplySettings. RecordWord reads the
 * 16-bit words that an enrolment completion leaves at the front of enroll_record_.
 */
#include "kzv/readers/optboard/opt_board.h"

#include <cstring>

// The verification buffers start zeroed at their fixed sizes (1200, 4 and 16 bytes). The reader
// hands their data() and size() to the library as blobs, so their lengths must stay at these
// values.
COptBoard::COptBoard()
    : verify_template_(kTemplateBytes, 0), verify_extra_(kExtraBytes, 0), verify_result_data_(kResultDataBytes, 0) {}

COptBoard::~COptBoard() = default;

int32_t COptBoard::Initialize() { return QEM_WIN_Initialization(); }
int16_t COptBoard::Exit() { return QEM_WIN_Exit(); }
int16_t COptBoard::SetSysParam(int16_t* record) { return QEM_WIN_SetSysParam(record); }
int16_t COptBoard::SetGrabTriggerLevel(int16_t level) { return QEM_WIN_SetGrabTriggerLevel(level); }
int16_t COptBoard::SetImgQualityCheck(int16_t on) { return QEM_WIN_SetImgQualityCheck(on); }
int16_t COptBoard::SetPlatenCheck(int16_t on) { return QEM_WIN_SetPlatenCheck(on); }
int16_t COptBoard::EnrollStart() { return QEM_WIN_EnrollStart(); }
int16_t COptBoard::EnrollPlcFngr() { return QEM_WIN_EnrollPlcFngr(); }
int16_t COptBoard::EnrollRmvFngr() { return QEM_WIN_EnrollRmvFngr(); }
int16_t COptBoard::EnrollComplete(unsigned char* record) { return QEM_WIN_EnrollComplete(record); }
int16_t COptBoard::VerifyStart(const QemWinBlob* template_blob, const QemWinBlob* extra_blob, uint8_t flag) {
  return QEM_WIN_VerifyStart(template_blob, extra_blob, flag);
}
int16_t COptBoard::VerifyPlcFngr() { return QEM_WIN_VerifyPlcFngr(); }
int16_t COptBoard::VerifyRmvFngr() { return QEM_WIN_VerifyRmvFngr(); }
int16_t COptBoard::VerifyComplete(unsigned char* result, QemWinBlob* result_data, const unsigned char* request) {
  return QEM_WIN_VerifyComplete(result, result_data, request);
}

// The order of the six words in record is the layout SetSysParam sends. ENROLLMENT_THRESHOLD is
// not among them, because the reader compares it with the enrolment quality on the host. A 0 from
// SetSysParam or SetGrabTriggerLevel ends with false before the later settings are sent. The
// answers of the two check switches do not affect the result.
bool COptBoard::ApplySettings() {
  int16_t record[6] = {PLACEMENT_TIMEOUT,       VERIFICATION_THRESHOLD, FALSE_FINGER_THRESHOLD,
                       HIGH_SECURITY_THRESHOLD, ENROLLMENTSCANS,        VERIFICATION_REJECTS};
  if (SetSysParam(record) == 0) return false;
  if (SetGrabTriggerLevel(TRIGGER_THRESHOLD) == 0) return false;
  SetImgQualityCheck(IMAGEQUALITYCHECK);
  SetPlatenCheck(PLATENCHECK);
  return true;
}

// Each value is narrowed to int16_t. Settings casts back through uint16_t, so a value that fits in
// 16 bits comes back unchanged.
void COptBoard::SetSettings(const kzv::OrvantikParams& p) {
  ENROLLMENT_THRESHOLD = static_cast<int16_t>(p.enrollment_threshold);
  ENROLLMENTSCANS = static_cast<int16_t>(p.enrollment_scans);
  FALSE_FINGER_THRESHOLD = static_cast<int16_t>(p.false_finger_threshold);
  HIGH_SECURITY_THRESHOLD = static_cast<int16_t>(p.high_security_threshold);
  PLACEMENT_TIMEOUT = static_cast<int16_t>(p.placement_timeout);
  PLATENCHECK = static_cast<int16_t>(p.platen_check);
  IMAGEQUALITYCHECK = static_cast<int16_t>(p.image_quality_check);
  TRIGGER_THRESHOLD = static_cast<int16_t>(p.trigger_threshold);
  VERIFICATION_REJECTS = static_cast<int16_t>(p.verification_rejects);
  VERIFICATION_THRESHOLD = static_cast<int16_t>(p.verification_threshold);
}

kzv::OrvantikParams COptBoard::Settings() const {
  kzv::OrvantikParams p;
  p.enrollment_threshold = static_cast<uint16_t>(ENROLLMENT_THRESHOLD);
  p.enrollment_scans = static_cast<uint16_t>(ENROLLMENTSCANS);
  p.false_finger_threshold = static_cast<uint16_t>(FALSE_FINGER_THRESHOLD);
  p.high_security_threshold = static_cast<uint16_t>(HIGH_SECURITY_THRESHOLD);
  p.placement_timeout = static_cast<uint16_t>(PLACEMENT_TIMEOUT);
  p.platen_check = static_cast<uint16_t>(PLATENCHECK);
  p.image_quality_check = static_cast<uint16_t>(IMAGEQUALITYCHECK);
  p.trigger_threshold = static_cast<uint16_t>(TRIGGER_THRESHOLD);
  p.verification_rejects = static_cast<uint16_t>(VERIFICATION_REJECTS);
  p.verification_threshold = static_cast<uint16_t>(VERIFICATION_THRESHOLD);
  return p;
}

// Copies two bytes starting at byte 2*index in host order, and memcpy avoids an unaligned int16_t
// read. Index 0 is the completion status and index 1 is the quality. The caller must keep
// 2*index+2 within kEnrollRecordBytes.
int16_t COptBoard::RecordWord(size_t index) const {
  int16_t v;
  std::memcpy(&v, enroll_record_.data() + 2 * index, sizeof v);
  return v;
}
