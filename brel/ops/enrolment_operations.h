// The enrolment operations: the policy the settings name (0 single
// picture, 1 selection, 2 selection with updates) runs its selection or
// its update. An unknown policy value is 8002 before any policy exists;
// policy codes other than 0 and 3145 are thrown as Failure.
#pragma once

#include <cstdint>

#include "brel/records/record_set.h"
#include "brel/system/settings_record.h"

namespace brel {

inline constexpr int kUnknownEnrollPolicy = 8002;

// Thins the set to the chosen pictures. *missing: pictures still wanted,
// *success: 1 when a reference was chosen.
int RunEnrolment(const SettingsRecord& settings, FingerprintObjectSet& set, int32_t* missing, int32_t* success);

// Merges a new capture into an enrolled reference; *changed: 1 when the
// reference improved.
int RunUpdateEnrolment(const SettingsRecord& settings, FingerprintObjectSet& reference, FingerprintObjectSet& fresh,
                       int32_t* changed);

}  // namespace brel
