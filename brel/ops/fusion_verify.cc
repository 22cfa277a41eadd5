/*
 * Runs the fusion matcher on a query and a reference set, using the settings' fusion and minutia
 * parameters, and returns one result record and, on request, the combined picture. Every matcher
 * step goes through ThrowUnlessSuccess, so any code IsSuccess rejects ends in Fail. The raw fusion
 * score is mapped through ScoreCurve::MapFusionScore, and the record moves into `result` only
 * after that mapping succeeds, so `result` stays null on any failure. Built without the fusion
 * matcher header, the same signature only clears both outputs and fails with kMatchNotProvided.
 */
#include <cstdlib>
#include <string>

#include "brel/matching/score_curve.h"
#include "brel/ops/ops_internal.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"

#if __has_include("brel/matching/fusion_matcher.h")
#include "brel/matching/fusion_matcher.h"
#define BREL_OPS_HAVE_FUSION 1
#endif

namespace brel {

#ifdef BREL_OPS_HAVE_FUSION

using ops_detail::NameNumber;
using ops_detail::ThrowUnlessSuccess;

int FusionVerify(const SettingsRecord& settings, FingerprintObjectSet& query, FingerprintObjectSet& reference,
                 bool want_image, std::unique_ptr<FusionVerifyResult>& result, std::unique_ptr<GrayImage>& combined) {
  // Both outputs are cleared before any step that can throw, so a caller never sees the result of
  // an earlier call.
  result.reset();
  combined.reset();
  FusionMatcher matcher;
  FusionMatchParams params;
  // Both parameter sets are applied before Run, which uses them.
  settings.GetFusionMatchParams(params);
  ThrowUnlessSuccess(matcher.SetParams(params));
  MinutiaMatchParams minutia;
  settings.GetMinutiaMatchParams(minutia);
  ThrowUnlessSuccess(matcher.SetMinutiaParams(minutia));
  ThrowUnlessSuccess(matcher.Run(query, reference));

  auto r = std::make_unique<FusionVerifyResult>();
  int score = 0;
  ThrowUnlessSuccess(matcher.GetScore(&score));
  // The overlap counts are read separately for the query and for the reference.
  int qo = 0, ro = 0;
  ThrowUnlessSuccess(matcher.GetOverlap(&qo, &ro));
  std::string qname, rname;
  ThrowUnlessSuccess(matcher.GetQueryName(&qname));
  ThrowUnlessSuccess(matcher.GetReferenceName(&rname));
  int support = 0;
  ThrowUnlessSuccess(matcher.GetSupportCount(&support));
  // NameNumber gives 0 for a name that is not a whole decimal int32, so "12" becomes 12 while
  // "12a" or "" becomes 0.
  r->query_number = NameNumber(qname);
  r->reference_number = NameNumber(rname);
  r->query_overlap = qo;
  r->reference_overlap = ro;
  r->support_count = support;
  // The combined picture is filled before the score is mapped, so it can be set even when the
  // mapping then fails.
  if (want_image) ThrowUnlessSuccess(matcher.GetCombinedImage(&combined));

  ScoreFields fields;
  // The mapping's own code is the function's return value once it has passed the success check.
  const int rc = ScoreCurve::MapFusionScore(score, &fields);
  ThrowUnlessSuccess(rc);
  r->score = fields.score;
  result = std::move(r);
  return rc;
}

#else

// Built before the fusion matcher: not provided.
int FusionVerify(const SettingsRecord&, FingerprintObjectSet&, FingerprintObjectSet&, bool,
                 std::unique_ptr<FusionVerifyResult>& result, std::unique_ptr<GrayImage>& combined) {
  // Cleared as in the full version, so outputs from an earlier call never survive a failed one.
  result.reset();
  combined.reset();
  Fail(kMatchNotProvided);
}

#endif

}  // namespace brel
