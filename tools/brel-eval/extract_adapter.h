// The one place brel-eval reaches into the processing: a print goes
// through the Process operation with the site's settings (the record's
// defaults), exactly as the exports run it, so the direct path and --api
// measure the same thing.
#ifndef TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_
#define TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_

#include <memory>
#include <string>

#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/system/settings_record.h"

namespace brel::eval {

// The security level both paths compare at: the lowest, whose bar (10)
// lets the most scores through. A pair below the bar scores 0, as the
// exports report a rejected pair.
inline constexpr int kEvalSecurityLevel = 0;

// The quality figures of the last print processed on this path, as text
// ("histogram 42 fft 15 area 80 texture 40 minutiae 30"; -1: not measured).
std::string LastFigures();

// The minutiae of one grey picture: 0, or the operation's code (a capture
// check's rejection or a failure).
int ExtractMinutiae(const GrayImage& image, MinutiaList* minutiae);

// Everything the fusion matcher reads of one picture, added to set under
// name: the picture, its minutiae, branch samples and masked picture.
int ExtractPicture(const GrayImage& image, const std::string& name, FingerprintObjectSet* set);

// One print as the site's library keeps it: the processed set (what a
// "Biometric" handle holds) and the reference a caller gets back from its
// BioData bytes (angles halved, quality a flag: what the format carries).
struct SitePrint {
  std::unique_ptr<FingerprintObjectSet> live;
  std::unique_ptr<FingerprintObjectSet> reference;
};

// 0, or the operation's code; `minutiae` gets the live set's minutiae.
int ProcessForSite(const GrayImage& image, SitePrint* print, MinutiaList* minutiae);

// The score a verification against BioData reports at kEvalSecurityLevel:
// the matcher's score mapped onto the score curve, 0 below the bar or when
// the comparison fails (no minutiae on either side).
int SiteScore(const SettingsRecord& settings, FingerprintObjectSet& live, FingerprintObjectSet& reference);

}  // namespace brel::eval

#endif  // TOOLS_BREL_EVAL_EXTRACT_ADAPTER_H_
