/*
 * Compares every minutia list of a query set with every list of a reference set and keeps one
 * result per pair of lists. SetParams checks and copies the settings. Run gathers the lists of
 * both sets, or takes them from sets made by Prepare, and Compare calls SearchRotations for each
 * pair, which tries each trial angle through the shared MinutiaPairing and then refines the best.
 * Finish points the cursor at the best result, which the getters read until First or Next moves
 * it; the turned query lists, the reference index and the pairing scratch persist between runs.
 */
#include "brel/matching/minutia_matcher.h"

#include <cmath>

#include "brel/matching/match_protocol.h"

namespace brel {

namespace {

bool Finite(float v) { return std::isfinite(v); }

bool Knee(float v) { return Finite(v) && v >= 0.0f && v <= 1.0f; }

// Values under which the search or the score has no meaning: negative
// tolerances, knees outside 0..1, a rotation range beyond a half turn or a
// step so small the angle would stop growing.
bool Usable(const MinutiaMatchParams& p) {
  if (p.MaxRad < 0 || p.MaxRad > 46340) return false;
  if (p.CatchX < 0 || p.CatchX > 65535 || p.CatchY < 0 || p.CatchY > 65535) return false;
  if (p.MaxWinkelDiff < 0 || p.MaxWinkelDiff > 180) return false;
  if (!Finite(p.GewichtDistanz) || !Finite(p.GewichtMinutie)) return false;
  if (!Finite(p.max_rotation) || p.max_rotation < 0.0f || p.max_rotation > 180.0f) return false;
  // A step of 0, a negative step or a NaN step passes here, because SearchRotations searches such
  // values in steps of 1. Only a positive step under 0.01 is refused.
  if (Finite(p.rotation_step) && p.rotation_step > 0.0f && p.rotation_step < 0.01f) return false;
  // The negated test refuses a NaN sum as well as a sum of 0 or less.
  if (!Finite(p.MatchMinTotal) || !Finite(p.MatchMinPossible) || !(p.MatchMinTotal + p.MatchMinPossible > 0.0f))
    return false;
  return Knee(p.QualityMinutia) && Knee(p.QualityDistance) && Knee(p.Fleachendeckung);
}

}  // namespace

// A refused block leaves the settings of the last accepted one in place.
int MinutiaMatcher::SetParams(MatchParams& params) {
  MinutiaMatchParams* p = params.AsMinutiaParams();
  if (!p) return kMatchNotMinutiaParams;
  if (!Usable(*p)) return kBadScoreWeights;
  params_ = *p;
  return 0;
}

int MinutiaMatcher::Run(FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  // The user data is copied first, and its error codes are dropped here. They stop the run only
  // when a protocol is named, because its head lines print the IDs.
  query.GetUserData(query_user_);
  reference.GetUserData(reference_user_);
  results_.clear();
  cursor_ = best_ = 0;
  has_result_ = false;
  std::vector<GatheredList> queries, references;
  if (const int rc = GatherMinutiaLists(query, &queries); rc != 0) return rc;
  if (const int rc = GatherMinutiaLists(reference, &references); rc != 0) return rc;
  if (queries.empty()) return kNoQueryLists;
  if (references.empty()) return kNoReferenceLists;
  if (!params_.protocol_file.empty()) {
    UserDataObject user;
    if (const int rc = query.GetUserData(user); rc != 0) return rc;
    if (const int rc = reference.GetUserData(user); rc != 0) return rc;
  }
  return Finish(Compare(queries, references, nullptr));
}

// An error reading the user data is kept in user_code instead of failing, so Run on the prepared
// sets returns it under the same condition as the plain Run. The angle indexes use the
// MaxWinkelDiff in force now, so sets must be prepared again after SetParams changes it.
int MinutiaMatcher::Prepare(FingerprintObjectSet& set, PreparedSet* out) const {
  out->lists.clear();
  out->index.clear();
  out->user_code = set.GetUserData(out->user);
  if (const int rc = GatherMinutiaLists(set, &out->lists); rc != 0) return rc;
  out->index.resize(out->lists.size());
  for (size_t i = 0; i < out->lists.size(); ++i) out->index[i].Build(out->lists[i].list->entries(), params_.MaxWinkelDiff);
  return 0;
}

int MinutiaMatcher::Run(const PreparedSet& query, const PreparedSet& reference) {
  query_user_ = query.user;
  reference_user_ = reference.user;
  results_.clear();
  cursor_ = best_ = 0;
  has_result_ = false;
  if (query.lists.empty()) return kNoQueryLists;
  if (reference.lists.empty()) return kNoReferenceLists;
  if (!params_.protocol_file.empty()) {
    if (query.user_code != 0) return query.user_code;
    if (reference.user_code != 0) return reference.user_code;
  }
  return Finish(Compare(query.lists, reference.lists, &reference.index));
}

// Any error drops the result, even if earlier pairs of lists were compared. On success the cursor
// starts at the best result.
int MinutiaMatcher::Finish(int rc) {
  if (rc != 0) {
    has_result_ = false;
    return rc;
  }
  has_result_ = true;
  cursor_ = best_;
  return 0;
}

int MinutiaMatcher::Compare(const std::vector<GatheredList>& queries, const std::vector<GatheredList>& references,
                            const std::vector<ReferenceAngleIndex>* indexes) {
  if (queries.empty()) return kNoQueryLists;
  if (references.empty()) return kNoReferenceLists;
  const std::string& protocol = params_.protocol_file;
  // One running best is shared by every pair of lists in this comparison. It starts at -1 and is
  // handed to each search.
  int best_of_comparison = -1;
  for (const GatheredList& q : queries)
    for (size_t k = 0; k < references.size(); ++k) {
      const GatheredList& r = references[k];
      if (!protocol.empty())
        WriteProtocolHead(protocol, query_user_.GetID(), q.name, reference_user_.GetID(), r.name);
      const ReferenceAngleIndex* index = indexes && k < indexes->size() ? &(*indexes)[k] : nullptr;
      // Results are appended query list by query list. With 3 reference lists, query list 1
      // against reference list 2 lands at index 1*3 + 2 = 5. A failed search removes its own
      // unfinished result.
      MatchResult& result = results_.emplace_back();
      if (const int rc = SearchRotations(q, r, &best_of_comparison, &result, index); rc != 0) {
        results_.pop_back();
        return rc;
      }
      result.query_name = q.name;
      result.reference_name = r.name;
      if (!protocol.empty()) WriteProtocolSeparator(protocol);
    }
  best_ = 0;
  // The >= gives ties to the later result: scores 40, 70, 70 make index 2 the best.
  for (size_t i = 1; i < results_.size(); ++i)
    if (results_[i].score >= results_[best_].score) best_ = i;
  return 0;
}

namespace {

// Two lists alike in every field the search reads (the marks of matched
// minutiae change from one comparison to the next and are not read).
bool SameMinutiae(const std::vector<MinutiaRecord>& a, const std::vector<MinutiaRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const MinutiaRecord& p = a[i];
    const MinutiaRecord& q = b[i];
    if (p.XPos != q.XPos || p.YPos != q.YPos || p.Angle != q.Angle || p.RidgeWidth != q.RidgeWidth ||
        p.Quality != q.Quality || p.Typ != q.Typ || p.MinNum != q.MinNum || p.Branch != q.Branch ||
        p.PosOnBranch != q.PosOnBranch)
      return false;
  }
  return true;
}

}  // namespace

int MinutiaMatcher::SearchRotations(const GatheredList& query, const GatheredList& reference,
                                    int* best_of_comparison, MatchResult* best, const ReferenceAngleIndex* index) {
  float step = params_.rotation_step;
  if (!(step > 0.0f)) step = 1.0f;
  const float limit = params_.max_rotation;
  // + 0 so that a search of the angle 0 alone does not start at -0.
  const float start = static_cast<float>(-std::floor(static_cast<double>(limit) / step) * step) + 0.0f;
  best->Reset();
  // Scratch kept from one comparison to the next (a 1:N search makes many).
  MinutiaPairing& pairing = pairing_;
  // Without a prepared index, the reference index is rebuilt for every pair of lists.
  if (!index) {
    reference_index_.Build(reference.list->entries(), params_.MaxWinkelDiff);
    index = &reference_index_;
  }
  pairing.UseReferenceIndex(index);
  const PairingFrames frames{query.width, query.height, reference.width, reference.height};
  // The query turned to every trial angle; a 1:N search turns one probe
  // for every reference, so the turned lists are kept while the probe and
  // the angles stay the same.
  const std::vector<MinutiaRecord>& source = query.list->entries();
  // The cache is kept only if the frame, the angles and the source minutiae all match. Both loops
  // step the angle by the same float additions, so turned_[k] is the list for the k-th trial angle
  // of the search below; the two loops must stay alike.
  if (!(turned_for_.width == query.width && turned_for_.height == query.height && turned_for_.start == start &&
        turned_for_.step == step && turned_for_.limit == limit && SameMinutiae(turned_for_.source, source))) {
    turned_for_ = {query.width, query.height, start, step, limit, source};
    turned_.clear();
    for (float angle = start; angle <= limit; angle += step) {
      turned_.push_back(source);
      RotateMinutiaList(&turned_.back(), angle, query.width, query.height);
    }
  }
  // The best result so far and the one being made trade places by
  // pointer; the pair lists are copied once, at the end.
  MatchResult* kept = &search_best_;
  MatchResult* trial = &candidate_;
  kept->Reset();
  size_t k = 0;
  // Each trial gets the best score so far, and the >= lets a later angle win a tie.
  for (float angle = start; angle <= limit; angle += step, ++k) {
    const int rc =
        pairing.Pair(turned_[k], *query.list, *reference.list, angle, frames, kept->score, best_of_comparison, trial);
    if (rc != 0) return rc;
    if (trial->score >= kept->score) std::swap(kept, trial);
  }
  *best = *kept;
  return pairing.Refine(*query.list, *reference.list, frames, best_of_comparison, best);
}

bool MinutiaMatcher::IsAccepted(int* error) {
  const MatchResult* r = Current();
  if (!r) {
    *error = kMatchNoResult;
    return false;
  }
  *error = 0;
  // With the default threshold of 50, a score of exactly 50 is accepted.
  return r->score >= params_.accept_threshold;
}

int MinutiaMatcher::GetScore(int* score) {
  const MatchResult* r = Current();
  if (!r) {
    *score = 0;
    return kMatchNoResult;
  }
  *score = r->score;
  return 0;
}

int MinutiaMatcher::GetAlignment(int* rotation, int* dx, int* dy) {
  const MatchResult* r = Current();
  if (!r) return kMatchNoResult;
  *rotation = r->rotation;
  *dx = r->dx;
  *dy = r->dy;
  return 0;
}

int MinutiaMatcher::GetOverlap(int* query_percent, int* reference_percent) {
  const MatchResult* r = Current();
  if (!r) return kMatchNoResult;
  *query_percent = r->query_overlap;
  *reference_percent = r->reference_overlap;
  return 0;
}

int MinutiaMatcher::GetPairCounts(float* residual_quality, float* residual_distance, int* pair_count,
                                  int* query_count, int* reference_count) {
  const MatchResult* r = Current();
  if (!r) return kMatchNoResult;
  *residual_quality = r->residual_quality;
  *residual_distance = r->residual_distance;
  *pair_count = r->pair_count;
  *query_count = r->query_count;
  *reference_count = r->reference_count;
  return 0;
}

int MinutiaMatcher::GetPairs(MinutiaPairList* pairs) {
  const MatchResult* r = Current();
  if (!r) return kMatchNoResult;
  *pairs = r->pairs;
  return 0;
}

int MinutiaMatcher::GetQueryName(std::string* name) {
  const MatchResult* r = Current();
  if (!r) return kMatchNoResult;
  *name = r->query_name;
  return 0;
}

int MinutiaMatcher::GetReferenceName(std::string* name) {
  const MatchResult* r = Current();
  if (!r) return kMatchNoResult;
  *name = r->reference_name;
  return 0;
}

int MinutiaMatcher::First() {
  if (!has_result_) return kMatchNoResult;
  // First goes to the first result in list order, not to the best.
  cursor_ = 0;
  return 0;
}

int MinutiaMatcher::Next() {
  if (!has_result_) return kMatchNoResult;
  // At the last result Next fails and the cursor stays. With 3 results, two calls after First
  // succeed and the third returns kMatchCursorAtEnd.
  if (cursor_ + 1 >= results_.size()) return kMatchCursorAtEnd;
  ++cursor_;
  return 0;
}

}  // namespace brel
