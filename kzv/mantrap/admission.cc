/*
 * Runs a cashier record through the admission checks in the order the caller passes and stops at
 * the first one that fails; an empty order admits. It also builds the access-time probe from a
 * cashier set and a clock, and turns a refusal into its event text.
 */
#include "kzv/mantrap/admission.h"

#include <ctime>
#include <utility>

#include "kzv/base/kzv_app.h"
#include "kzv/base/text_ids.h"
#include "kzv/database/kassierer_set.h"
#include "platform/tick.h"

namespace kzv {

Admission::Admission(Probe person_matches, Probe in_access_times)
    : person_matches_(std::move(person_matches)), in_access_times_(std::move(in_access_times)) {}

Refusal Admission::Check(const db::KassiererRecord& cashier, std::span<const AdmissionCheck> order) const {
  for (const AdmissionCheck check : order) {
    switch (check) {
      case AdmissionCheck::kSeparation:
        // An empty probe refuses, so an Admission built without a person check turns down every
        // cashier whenever kSeparation is in the order.
        if (!person_matches_ || !person_matches_(cashier)) return Refusal::kSeparation;
        break;
      case AdmissionCheck::kLocked:
        if (cashier.Gesperrt) return Refusal::kLocked;
        break;
      case AdmissionCheck::kAccessTimes:
        if (!in_access_times_ || !in_access_times_(cashier)) return Refusal::kOutsideTimes;
        break;
    }
  }
  return Refusal::kNone;
}

Admission::Probe AccessTimesProbe(db::CKassiererSet& set, const Clock& clock) {
  return [&set, &clock](const db::KassiererRecord& cashier) {
    // The clock is read on each call, not when the probe is built, so a single probe follows the
    // time.
    const std::tm now = clock.LocalNow();
    // The lookup runs inside the set's Atomically call; a null database gives false, which Check
    // reports as kOutsideTimes.
    return set.Atomically([&] {
      dao::Database* db = set.database();
      return db != nullptr && db::CheckAccessTime(*db, cashier, now);
    });
  };
}

std::string RefusalEvent(Refusal refusal, const db::KassiererRecord& cashier) {
  unsigned id = 0;
  switch (refusal) {
    case Refusal::kNone:
      // kNone yields an empty string without any text lookup.
      return "";
    case Refusal::kSeparation:
      id = text_id::kRefusedSeparation;
      break;
    case Refusal::kLocked:
      id = text_id::kRefusedLocked;
      break;
    case Refusal::kOutsideTimes:
      id = text_id::kRefusedOutsideTimes;
      break;
  }
  return CKZVApp::FormatKassiererMessage(id, cashier.Name, cashier.ID);
}

}  // namespace kzv
