// The checks that may keep a cashier out once the mantrap knows who it is:
// the person in the mantrap against the stored weight or sensor values,
// the lock flag, and the access times (validity dates and today's weekly
// windows). Every engine asks here, so the same cashier at the same clock
// gets the same refusal wherever the engines check the same things; each
// engine passes the order in which its sequence meets them.
#pragma once

#include <functional>
#include <span>
#include <string>

namespace kzv::db {
class CKassiererSet;
struct KassiererRecord;
}  // namespace kzv::db

namespace kzv {

class Clock;

enum class AdmissionCheck { kSeparation, kLocked, kAccessTimes };

enum class Refusal { kNone, kSeparation, kLocked, kOutsideTimes };

class Admission {
 public:
  using Probe = std::function<bool(const db::KassiererRecord&)>;

  // `person_matches`: the person inside is this cashier (scale or sensor).
  // `in_access_times`: the cashier may enter now.
  Admission(Probe person_matches, Probe in_access_times);

  // The first check of `order` that fails, or kNone. A database failure of
  // the access times reaches the caller as its exception.
  Refusal Check(const db::KassiererRecord& cashier, std::span<const AdmissionCheck> order) const;

 private:
  Probe person_matches_;
  Probe in_access_times_;
};

// The access times of a cashier row at the clock's local time, looked up in
// one call through `set` (so from any thread).
Admission::Probe AccessTimesProbe(db::CKassiererSet& set, const Clock& clock);

// The event of a refusal: the cashier text with the name and the ID.
std::string RefusalEvent(Refusal refusal, const db::KassiererRecord& cashier);

}  // namespace kzv
