/*
 * Scores a query set against a reference set. MinutiaVerify runs the minutia matcher one way or
 * both ways and maps the score through ScoreCurve. QuickMinutiaScore is a single run with fixed
 * overrides that returns codes instead of throwing. VerifyScore uses FusionVerify at level 3 and
 * otherwise MinutiaVerify, after moving the finer-angled side onto the BioData angle grid.
 * MatchThreshold and UsesFusionMatcher turn a security level into a pass mark and a matcher
 * choice.
 */
#include "brel/ops/verification_operations.h"

#include <cstdlib>
#include <string>

#include "brel/enrol/bio_data.h"
#include "brel/matching/match_params.h"
#include "brel/matching/minutia_matcher.h"
#include "brel/matching/score_curve.h"
#include "brel/ops/ops_internal.h"
#include "brel/records/failure.h"
#include "brel/records/minutia_list.h"
#include "brel/records/schema_records.h"

namespace brel {

using ops_detail::NameNumber;
using ops_detail::ThrowUnlessSuccess;

// Adds the two shifts and the two rotations and gives 0 if they do not nearly cancel. Otherwise it
// gives the rounded mean score. For example, forth dx 5 and back dx -3 with no dy give sx 2, and 4
// ≤ 4² passes. Rotations 2 and -1 give a turn of 1 ≤ 3. Scores 60 and 63 then give (60+63+1)*0.5 =
// 62. The 64-bit sums keep the squares from overflowing.
int CombineTwoWay(const TwoWayRun& forth, const TwoWayRun& back, int max_shift, int max_rotation) {
  // The way back aligns reference onto query: both agree when the two
  // transforms cancel.
  const int64_t sx = static_cast<int64_t>(forth.dx) + back.dx;
  const int64_t sy = static_cast<int64_t>(forth.dy) + back.dy;
  const int64_t shift = max_shift;
  const int64_t turn = static_cast<int64_t>(forth.rotation) + back.rotation;
  if ((turn < 0 ? -turn : turn) > max_rotation || sx * sx + sy * sy > shift * shift) return 0;
  return static_cast<int>((forth.score + back.score + 1.0) * 0.5);
}

int MatchThreshold(int32_t security_level) {
  if (security_level == 0) return 10;
  if (security_level == 2 || security_level == 3) return 90;
  return 50;
}

bool UsesFusionMatcher(int32_t security_level) { return security_level == 3; }

int MinutiaVerify(const SettingsRecord& settings, FingerprintObjectSet& query, FingerprintObjectSet& reference,
                  std::unique_ptr<MinutiaVerifyResult>& result) {
  // The result is cleared first, so any throw below leaves the caller with no result.
  result.reset();
  MinutiaMatcher matcher;
  MinutiaMatchParams params;
  settings.GetMinutiaMatchParams(params);
  ThrowUnlessSuccess(matcher.SetParams(params));

  // The backward run must come first, because the getters read the matcher's latest run. The
  // forward run's fields are read after it.
  TwoWayRun back;
  if (params.two_way == 1) {
    ThrowUnlessSuccess(matcher.Run(reference, query));
    ThrowUnlessSuccess(matcher.GetScore(&back.score));
    ThrowUnlessSuccess(matcher.GetAlignment(&back.rotation, &back.dx, &back.dy));
  }

  ThrowUnlessSuccess(matcher.Run(query, reference));
  auto r = std::make_unique<MinutiaVerifyResult>();
  TwoWayRun forth;
  ThrowUnlessSuccess(matcher.GetScore(&forth.score));
  ThrowUnlessSuccess(matcher.GetAlignment(&forth.rotation, &forth.dx, &forth.dy));
  // The query and reference overlap counts from the forward run are copied into the result below.
  int qo = 0, ro = 0;
  ThrowUnlessSuccess(matcher.GetOverlap(&qo, &ro));
  std::string qname, rname;
  ThrowUnlessSuccess(matcher.GetQueryName(&qname));
  ThrowUnlessSuccess(matcher.GetReferenceName(&rname));
  int pairs = 0, qcount = 0, rcount = 0;
  float rq = 0, rd = 0;
  ThrowUnlessSuccess(matcher.GetPairCounts(&rq, &rd, &pairs, &qcount, &rcount));
  r->query_number = NameNumber(qname);
  r->reference_number = NameNumber(rname);
  r->pair_count = pairs;
  r->residual_quality = rq;
  r->residual_distance = rd;
  r->dx = forth.dx;
  r->dy = forth.dy;
  r->rotation = forth.rotation;
  r->query_count = qcount;
  r->reference_count = rcount;
  r->query_overlap = qo;
  r->reference_overlap = ro;

  int score = forth.score;
  // In two-way mode the raw forward score is replaced by the combined one. That is 0 whenever the
  // two alignments disagree.
  if (params.two_way == 1) score = CombineTwoWay(forth, back, params.two_way_max_shift, params.two_way_max_rotation);

  ScoreFields fields;
  // A mapping code that is not a success throws. Otherwise the mapped score is stored and the code
  // is returned.
  const int rc = ScoreCurve::MapMinutiaScore(score, &fields);
  ThrowUnlessSuccess(rc);
  r->score = fields.score;
  result = std::move(r);
  return rc;
}

int QuickMinutiaScore(const SettingsRecord& settings, FingerprintObjectSet& query, FingerprintObjectSet& reference,
                      int* score) {
  *score = -1;
  MinutiaMatcher matcher;
  MinutiaMatchParams params;
  settings.GetMinutiaMatchParams(params);
  // The configured radius, catch and rotation values are overridden with fixed ones, with rotation
  // set to 0. Errors from setup or the run come back as codes, and the score stays -1.
  params.MaxRad = 7;
  params.CatchX = 4;
  params.CatchY = 4;
  params.max_rotation = 0.0f;
  if (const int rc = matcher.SetParams(params); rc != 0) return rc;
  if (const int rc = matcher.Run(query, reference); rc != 0) return rc;
  return matcher.GetScore(score);
}

namespace {

// True when every minutia angle is unchanged by BioDataAngle. A set with no minutia lists counts
// as already on the grid.
bool AnglesOnBioDataGrid(FingerprintObjectSet& set) {
  for (size_t k = 0; k < set.size(); ++k) {
    MinutiaList* list = set.at(k).CastToMinutiaList();
    if (list == nullptr) continue;
    for (const MinutiaRecord& m : list->entries())
      if (BioDataAngle(m.Angle) != m.Angle) return false;
  }
  return true;
}

// What the point matcher reads of a set (user data, minutia lists, frame
// sizes), each minutia's angle and quality as BioData gives them back.
// Pictures become proxies of their size.
std::unique_ptr<FingerprintObjectSet> OnBioDataGrid(FingerprintObjectSet& set) {
  // Rebuilds the set with angles snapped to the grid and quality cut to a flag, so 51 becomes 100
  // and 50 becomes 0. Pictures and proxies become size-only proxies. Any other record is dropped.
  UserDataObject user;
  set.GetUserData(user);
  auto out = std::make_unique<FingerprintObjectSet>(user);
  for (size_t k = 0; k < set.size(); ++k) {
    FingerprintObject& record = set.at(k);
    if (MinutiaList* list = record.CastToMinutiaList()) {
      auto copy = std::make_unique<MinutiaList>();
      copy->set_name(list->name());
      for (MinutiaRecord m : list->entries()) {
        m.Angle = BioDataAngle(m.Angle);
        m.Quality = m.Quality > 50 ? 100 : 0;  // the flag BioData keeps
        copy->Append(m);
      }
      out->Adopt(copy, 2);
    } else if (GrayImage* picture = record.CastToGrayImage()) {
      auto proxy = std::make_unique<ProxyRecord>();
      proxy->XDim = picture->width();
      proxy->YDim = picture->height();
      proxy->set_name(picture->name());
      out->Adopt(proxy, 2);
    } else if (record.CastToProxyRecord() != nullptr) {
      auto proxy = std::make_unique<ProxyRecord>();
      proxy->XDim = record.CastToProxyRecord()->XDim;
      proxy->YDim = record.CastToProxyRecord()->YDim;
      proxy->set_name(record.name());
      out->Adopt(proxy, 2);
    }
  }
  return out;
}

}  // namespace

int VerifyScore(const SettingsRecord& settings, int32_t security_level, FingerprintObjectSet& query,
                FingerprintObjectSet& reference, int32_t* score) {
  *score = 0;
  // At level 3 the fusion matcher is asked for no combined picture, and its score is passed
  // straight through.
  if (UsesFusionMatcher(security_level)) {
    std::unique_ptr<FusionVerifyResult> result;
    std::unique_ptr<GrayImage> none;
    const int rc = FusionVerify(settings, query, reference, false, result, none);
    *score = result->score;
    return rc;
  }
  // A reference that came as BioData holds its angles on a 2-degree grid,
  // a live print whole degrees; compared as they are, the same two prints
  // score apart when their roles swap. The finer side goes onto the
  // stored grid, so a print compares as its BioData would, whichever side
  // it is on. Two prints on the same grid are compared as they are.
  std::unique_ptr<FingerprintObjectSet> query_grid, reference_grid;
  // Only the mixed cases are regridded. When both sides are coarse or both are fine, the originals
  // are compared unchanged.
  const bool query_coarse = AnglesOnBioDataGrid(query), reference_coarse = AnglesOnBioDataGrid(reference);
  if (reference_coarse && !query_coarse) query_grid = OnBioDataGrid(query);
  if (query_coarse && !reference_coarse) reference_grid = OnBioDataGrid(reference);
  std::unique_ptr<MinutiaVerifyResult> result;
  const int rc =
      MinutiaVerify(settings, query_grid ? *query_grid : query, reference_grid ? *reference_grid : reference, result);
  *score = result->score;
  return rc;
}

}  // namespace brel
