/*
 * Reads the previous template from the passed folder, and stops with kSettingsFolderRefused if the
 * read recorded a refusal. Otherwise it writes the fresh template, first creating any missing
 * folders (mode 0700, for the effective user). When asked, and only if a previous template was
 * found, it scores fresh against previous and lets LowVariabilityGate decide from the code and the
 * score.
 */
#include <unistd.h>

#include <memory>

#include "brel/ops/picture_operations.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"
#include "brel/system/settings_record.h"

namespace brel {

int RunTemplateStep(const SettingsRecord& settings, const PassedFolder& folder, FingerprintObjectSet& fresh,
                    bool check_gate, std::optional<kzv::SiteFolderFinding>* refusal) {
  std::unique_ptr<FingerprintObjectSet> previous;
  ReadTemplateAt(folder.there_fd(), folder.PathOf(kTemplateFileName), previous, refusal);
  if (*refusal) return kSettingsFolderRefused;
  // The file only ever helps the gate: a failed write costs nothing else.
  if (folder.there()) {
    WriteTemplateAt(folder.fd.get(), fresh);
  } else {
    const kzv::OpenedEntry made =
        kzv::MakeClosedFolders(folder.fd.get(), folder.real, folder.missing, 0700, ::geteuid());
    const kzv::UniqueFd held(made.fd);
    if (held.get() >= 0) WriteTemplateAt(held.get(), fresh);
  }
  // With no previous template, as on a first run, there is nothing to compare, and the step passes
  // with 0.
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
