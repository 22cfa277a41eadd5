#include <memory>

#include "brel/ops/picture_operations.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"
#include "brel/system/settings_record.h"

namespace brel {

int RunTemplateStep(const SettingsRecord& settings, const std::string& folder, FingerprintObjectSet& fresh,
                    bool check_gate) {
  std::unique_ptr<FingerprintObjectSet> previous;
  ReadTemplateFile(folder, previous);
  // The file only ever helps the gate: a failed write costs nothing else.
  WriteTemplateFile(folder, fresh);
  if (!check_gate || !previous) return 0;
  int score = -1;
  int rc = 0;
  try {
    rc = QuickMinutiaScore(settings, fresh, *previous, &score);
  } catch (const Failure& f) {
    rc = f.code;
  }
  return LowVariabilityGate(settings, rc, score);
}

}  // namespace brel
