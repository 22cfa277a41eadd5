/*
 * Pairs the minutiae of two prints without searching over rotation: FindFusionSeeds ranks
 * same-type minutia pairs by how alike their sampled branches are. For each seed, Growth grows a
 * set of pairs by comparing every minutia's distance, direction and angle relative to the seed,
 * corrected by a drift carried from an already paired neighbour. SearchOneWay keeps the two best
 * grown sets under BetterPairSet and joins them through AgreePairSets and MergePairSets.
 * FindFusionPairs runs that search both ways, swaps the backward pairs to query-first order,
 * reconciles the two results the same way and copies the chosen records into a MinutiaPairList.
 */
#include "brel/matching/fusion_pair_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace brel {
namespace {

constexpr float kDegrees = 57.29578f;
constexpr float kRadians = 0.017453292f;
// Starting value of each best-cost search; got or next stays -1 while no candidate costs less.
constexpr float kNoCost = 1e10f;
// A take-over chain or a growth longer than this is cut: the step number
// is a byte, and a chain of take-overs must not run on forever.
constexpr int kMaxStepsPerCycle = 254;

// Folds an angle in degrees into [-180, 180]. std::fmod keeps the sign, so its result lies in
// (-360, 360) and one shift is enough: 270 becomes -90 and -200 becomes 160. NaN and infinities
// map to 0.
float NormAngle(float a) {
  if (!std::isfinite(a)) return 0.0f;
  a = std::fmod(a, 360.0f);
  if (a > 180.0f) a -= 360.0f;
  if (a < -180.0f) a += 360.0f;
  return a;
}

// Direction of b seen from a in degrees; two minutiae at one point have
// no direction, and 0 stands for it.
float Direction(const MinutiaRecord& a, const MinutiaRecord& b) {
  const int dx = b.XPos - a.XPos, dy = b.YPos - a.YPos;
  if (dx == 0 && dy == 0) return 0.0f;
  return std::atan2(static_cast<float>(dy), static_cast<float>(dx)) * kDegrees;
}

// Position of one minutia relative to the seed: distance d, direction a from the seed measured
// against the seed's angle, and angle difference t. Neither angle is folded.
struct Features {
  float d = 0, a = 0, t = 0;
};

// Features of every minutia relative to list[seed], which must be a valid index. The seed's own
// entry has d 0, a equal to minus the seed's angle, and t 0. Coordinates are widened to 64 bits
// before squaring.
std::vector<Features> RelativeFeatures(const std::vector<MinutiaRecord>& list, int seed) {
  const MinutiaRecord& o = list[seed];
  std::vector<Features> out(list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    const MinutiaRecord& m = list[k];
    const int64_t dx = static_cast<int64_t>(m.XPos) - o.XPos, dy = static_cast<int64_t>(m.YPos) - o.YPos;
    Features& f = out[k];
    f.d = std::sqrt(static_cast<float>(dx * dx + dy * dy));
    f.a = (f.d > 0 ? Direction(o, m) : 0.0f) - static_cast<float>(o.Angle);
    f.t = static_cast<float>(m.Angle - o.Angle);
  }
  return out;
}

// Correction subtracted from the relative-feature errors. Each newly paired minutia inherits its
// neighbour's drift plus DriftingRate times its own error, so the correction accumulates along the
// chain of neighbours.
struct Drift {
  float d = 0, a = 0, t = 0;
};

// Holds references to both lists and the parameters, so they must outlive it. Run rebuilds every
// per-seed vector, which lets one Growth serve many seeds in turn.
class Growth {
 public:
  Growth(const std::vector<MinutiaRecord>& q, const std::vector<MinutiaRecord>& r, const FusionMatchParams& p)
      : q_(q), r_(r), p_(p) {}

  FusionPairSet Run(const FusionSeed& seed);

 private:
  // kVisitedUnmatched marks a minutia tried without success; Reopen can turn it back to
  // kUnvisited.
  enum Status : uint8_t { kUnvisited, kAssigned, kVisitedUnmatched };
  // nearness is the squared distance to the assigned neighbour when the minutia was picked.
  // improvements counts how often its last scan of references found a new lowest cost. match is
  // the reference index or -1.
  struct QueryState {
    Status status = kUnvisited;
    Drift drift;
    int64_t nearness = 0;
    int match = -1;
    int improvements = 0;
  };
  // cost is what the holder paid to take it; step is the step of the current cycle at which it was
  // taken, with 255 meaning not during this cycle; holder is a query index, or -1 when free.
  struct ReferenceState {
    float cost = 0;
    uint8_t step = 255;
    int holder = -1;
  };

  // Both tests of query minutia c (neighbour n) against reference r; the
  // cost and the drift c would take, or false.
  bool Test(int c, int n, int r, float* cost, Drift* drift) const;
  bool PairOfPairs(const MinutiaRecord& qa, const MinutiaRecord& qb, const MinutiaRecord& ra,
                   const MinutiaRecord& rb, float* score) const;
  void Reopen(int child);
  // Squared distance in 64 bits, compared against nearness without a square root.
  int64_t Distance2(int a, int b) const {
    const int64_t dx = static_cast<int64_t>(q_[a].XPos) - q_[b].XPos, dy = static_cast<int64_t>(q_[a].YPos) - q_[b].YPos;
    return dx * dx + dy * dy;
  }

  const std::vector<MinutiaRecord>& q_;
  const std::vector<MinutiaRecord>& r_;
  const FusionMatchParams& p_;
  std::vector<Features> qf_, rf_;
  std::vector<QueryState> qs_;
  std::vector<ReferenceState> rs_;
};

// Compares segment qa–qb with ra–rb. It looks at their lengths, at each segment's direction seen
// against b's angle (f1, f2, difference u), and at the change in a's angle relative to b. That
// change is v, the smaller of the plain and the direction-corrected difference. v must stay within
// MaxDeltaAngleLocal; u may exceed it only when a type differs. The length difference must stay
// within a limit that grows with the segments and with how far m is below limit_angle.
bool Growth::PairOfPairs(const MinutiaRecord& qa, const MinutiaRecord& qb, const MinutiaRecord& ra,
                         const MinutiaRecord& rb, float* score) const {
  const float l1 = std::hypot(static_cast<float>(qa.XPos - qb.XPos), static_cast<float>(qa.YPos - qb.YPos));
  const float l2 = std::hypot(static_cast<float>(ra.XPos - rb.XPos), static_cast<float>(ra.YPos - rb.YPos));
  // Two minutiae at one point give no direction to compare.
  if (l1 <= 0.0f || l2 <= 0.0f) return false;
  const float dl = std::fabs(l2 - l1);
  const float f1 = Direction(qb, qa) - static_cast<float>(qb.Angle);
  const float f2 = Direction(rb, ra) - static_cast<float>(rb.Angle);
  const float u = std::fabs(NormAngle(f2 - f1));
  const float w = static_cast<float>((ra.Angle - rb.Angle) - (qa.Angle - qb.Angle));
  const float v1 = NormAngle(w), v2 = NormAngle(w - f2 + f1);
  const float v = std::fabs(std::fabs(v1) <= std::fabs(v2) ? v1 : v2);
  const float t = static_cast<float>(p_.MaxDeltaAngleLocal);
  if (v > t) return false;
  const bool same_b = qb.Typ == rb.Typ, same_a = qa.Typ == ra.Typ;
  const float ra_angle = static_cast<float>(ra.Angle - rb.Angle) - f2;
  const float kb = same_b ? 0.0f : std::fabs(std::cos(f2 * kRadians));
  const float ka = same_a ? 0.0f : std::fabs(std::cos(ra_angle * kRadians));
  // With equal types ka and kb are 0 and limit_angle equals t; with both types differing and l2 =
  // 5, the cosines sum to at most 2 and atan(2) adds about 63 degrees.
  const float limit_angle = std::atan(5.0f / l2 * (ka + kb)) * kDegrees + t;
  if (u > limit_angle) return false;
  const float m = std::max(u, v);
  const float sb = same_b ? 0.0f : std::fabs(std::sin(f2 * kRadians)) * 5.0f;
  const float sa = same_a ? 0.0f : std::fabs(std::sin(ra_angle * kRadians)) * 5.0f;
  // A limit angle of 0 (no tolerance at all) leaves only exact agreement.
  const float share = limit_angle > 0.0f ? 1.0f / (m / limit_angle + 1.0f) : (m > 0.0f ? 0.0f : 1.0f);
  const float length_limit =
      (share - 0.5f) * std::sqrt(std::max(0.0f, (l2 + l1) * 8.0f * std::tan(t * kRadians))) + sa + sb + 1.0f;
  // Written as !(>=) so a NaN limit or difference rejects the pair.
  if (!(length_limit >= dl)) return false;
  *score = dl * p_.PenaltyRadius + (u + v) * p_.PenaltyAngle;
  return true;
}

// Tests query minutia c against reference r through neighbour n, which must be matched to some
// reference rn other than r. The relative-feature errors, less n's drift, must stay within
// MaxDeltaRadius, MaxDeltaAngle and MaxDeltaDirection, and segment c–n must agree with r–rn. The
// cost adds the penalised errors to the PairOfPairs score. r's holder is not checked; callers
// decide whether r may be taken.
bool Growth::Test(int c, int n, int r, float* cost, Drift* drift) const {
  const int rn = qs_[n].match;
  if (r == rn || rn < 0) return false;
  const Drift& nd = qs_[n].drift;
  const Features& m = qf_[c];
  const Features& f = rf_[r];
  // With no drift, c 40 px from its seed and r 42 px from its seed give ed 2.
  const float ed = f.d - m.d - nd.d;
  const float ea = NormAngle(f.a - m.a - nd.a);
  const float et = NormAngle((f.t - m.t) - nd.t);
  if (std::fabs(ed) > static_cast<float>(p_.MaxDeltaRadius) || std::fabs(ea) > static_cast<float>(p_.MaxDeltaAngle) ||
      std::fabs(et) > static_cast<float>(p_.MaxDeltaDirection))
    return false;
  float score = 0;
  if (!PairOfPairs(q_[c], q_[n], r_[r], r_[rn], &score)) return false;
  *cost = score + std::fabs(ed) * p_.PenaltyRadius + std::fabs(ea) * p_.PenaltyAngle +
          std::fabs(et) * p_.PenaltyDirection;
  drift->d = nd.d + p_.DriftingRate * ed;
  drift->a = nd.a + p_.DriftingRate * ea;
  drift->t = nd.t + p_.DriftingRate * et;
  return true;
}

// Gives a visited, unmatched minutia another try when the newly assigned child lies strictly
// closer to it than the neighbour it was tried against. A nearness of 100 against a new squared
// distance of 64 reopens it; an equal one does not.
void Growth::Reopen(int child) {
  for (size_t k = 0; k < qs_.size(); ++k)
    if (qs_[k].status == kVisitedUnmatched && Distance2(static_cast<int>(k), child) < qs_[k].nearness)
      qs_[k].status = kUnvisited;
}

// Starts from the seed pair and repeats cycles. Each cycle picks the closest unvisited–assigned
// pair of query minutiae, then runs a chain of steps. In each step the child takes the cheapest
// free reference or takes a held one over, and a displaced holder becomes the next child. Pairs
// come out in reference index order.
FusionPairSet Growth::Run(const FusionSeed& seed) {
  const int nq = static_cast<int>(q_.size()), nr = static_cast<int>(r_.size());
  qf_ = RelativeFeatures(q_, seed.query);
  rf_ = RelativeFeatures(r_, seed.reference);
  qs_.assign(q_.size(), QueryState());
  rs_.assign(r_.size(), ReferenceState());
  // The seed's reference keeps cost 0 unless taken over, so it adds nothing to the cost sum.
  qs_[seed.query].status = kAssigned;
  qs_[seed.query].match = seed.reference;
  rs_[seed.reference].holder = seed.query;

  // Reopening lets a minutia be tried again; this bounds the whole growth.
  int64_t budget = 16 * static_cast<int64_t>(nq + nr) + 256;
  while (budget > 0) {
    // The unvisited minutia nearest to one already assigned is next.
    int child = -1, neighbour = -1;
    // Squared distances of 2^30 or more are never picked, so minutiae 32768 px or more from every
    // assigned one stay out.
    int64_t nearest = int64_t{1} << 30;
    for (int a = 0; a < nq; ++a) {
      if (qs_[a].status != kAssigned) continue;
      for (int u = 0; u < nq; ++u) {
        if (qs_[u].status != kUnvisited) continue;
        const int64_t d = Distance2(u, a);
        if (d < nearest) nearest = d, child = u, neighbour = a;
      }
    }
    if (child < 0) break;
    qs_[child].nearness = nearest;
    // A reference held from an earlier cycle shows step 255 again.
    for (QueryState& s : qs_) s.improvements = 0;
    for (ReferenceState& s : rs_) s.step = 255;
    // step is a uint8_t starting at 255, so its first increment wraps to 0; the cap of 254 steps
    // keeps it at most 253, clear of the 255 marker.
    uint8_t step = 255;
    int surplus = 0;

    // neighbour stays fixed for the whole chain while child changes with each hand-over.
    for (int steps = 0; steps < kMaxStepsPerCycle && budget > 0; ++steps, --budget) {
      ++step;
      QueryState& c = qs_[child];
      c.status = kVisitedUnmatched;
      // surplus sums, over this cycle's children, the improvements beyond the first in each scan;
      // the child's previous share is taken back before it rescans.
      surplus -= std::max(c.improvements - 1, 0);
      c.improvements = 0;
      float best = kNoCost;
      int got = -1;
      Drift got_drift;
      for (int r = 0; r < nr; ++r) {
        if (rs_[r].holder >= 0) continue;
        float cost = 0;
        Drift drift;
        if (Test(child, neighbour, r, &cost, &drift) && cost < best) {
          got = r, got_drift = drift, best = cost;
          ++c.improvements;
        }
      }
      surplus += std::max(c.improvements - 1, 0);

      if (got >= 0) {
        c.status = kAssigned, c.match = got, c.drift = got_drift;
        // Recording this step lets a later take-over in the same cycle prefer the reference taken
        // earliest.
        rs_[got] = {best, step, child};
        Reopen(child);
        // A still unvisited minutia that fits this reference better goes next.
        float next_best = kNoCost;
        int next = -1;
        // The next child is the cheapest unvisited minutia that would also fit the reference just
        // taken. It then scans free references and, failing those, may take one over. Without such
        // a minutia the cycle ends.
        for (int u = 0; u < nq; ++u) {
          if (qs_[u].status != kUnvisited) continue;
          float cost = 0;
          Drift drift;
          if (Test(u, neighbour, got, &cost, &drift) && cost < next_best) next_best = cost, next = u;
        }
        if (next < 0) break;
        child = next;
        continue;
      }

      // No free reference: try to take one over.
      int take = -1;
      float take_cost = 0;
      Drift take_drift;
      int low_step = step;
      float low_gain = 0.0f;
      for (int r = 0; r < nr; ++r) {
        if (rs_[r].holder < 0) continue;
        float cost = 0;
        Drift drift;
        if (!Test(child, neighbour, r, &cost, &drift)) continue;
        if (surplus > 0) {
          if (rs_[r].step < low_step) low_step = rs_[r].step, take = r, take_cost = cost, take_drift = drift;
        } else if (cost - rs_[r].cost < low_gain) {
          low_gain = cost - rs_[r].cost, take = r, take_cost = cost, take_drift = drift;
        }
      }
      if (take < 0) break;
      const int previous = rs_[take].holder;
      // improvements of 1 leaves the new holder no share to take back should it become a child
      // again this cycle.
      c.status = kAssigned, c.match = take, c.drift = take_drift, c.improvements = 1;
      rs_[take] = {take_cost, step, child};
      Reopen(child);
      // The displaced holder loses its pair and is the next child, so a take-over chain runs until
      // a step finds nothing.
      qs_[previous].status = kUnvisited;
      qs_[previous].match = -1;
      child = previous;
    }
  }

  FusionPairSet set;
  double sum = 0;
  for (int r = 0; r < nr; ++r) {
    if (rs_[r].holder < 0) continue;
    set.pairs.emplace_back(rs_[r].holder, r);
    sum += rs_[r].cost;
  }
  // The divisor is one less than the count: 3 pairs costing 0, 4 and 2 give 6 / 2 = 3, while 1 or
  // 2 pairs divide by 1.
  const int d = set.count() - 1 < 2 ? 1 : set.count() - 1;
  set.mean_cost = static_cast<float>(sum / d);
  return set;
}

// Rounds half away from zero: 1.5 gives 2, 0.75 gives 1, -1.5 gives -2.
int RoundHalfAway(double x) { return static_cast<int>(x < 0 ? x - 0.5 : x + 0.5); }

// Steps 2 to 8 in one direction: the best set, merged with the second.
FusionPairSet SearchOneWay(const BifuSamplesRecord& qs, const MinutiaList& q, const BifuSamplesRecord& rs,
                           const MinutiaList& r, const FusionMatchParams& params) {
  // The empty starting sets lose to any set with a pair. When a set beats best, the old best drops
  // to second, so second holds the runner-up among the sets tried. With no seeds both stay empty
  // and the merge returns an empty set.
  const std::vector<FusionSeed> seeds = FindFusionSeeds(qs, q, rs, r, params);
  FusionPairSet best, second;
  best.mean_cost = second.mean_cost = 1000000.0f;
  // One Growth serves every seed, since Run resets its state.
  Growth growth(q.entries(), r.entries(), params);
  for (const FusionSeed& seed : seeds) {
    FusionPairSet set = growth.Run(seed);
    if (BetterPairSet(set, best)) {
      second = std::move(best);
      best = std::move(set);
    } else if (BetterPairSet(set, second)) {
      second = std::move(set);
    }
  }
  return MergePairSets(best, second);
}

}  // namespace

// Compares the three branches pairwise over the samples both sides hold, up to kMaxSamples,
// skipping branches with fewer than 8. Each |sin| of a difference is weighted by (n + 1) * 2 *
// sampling_rate, so later samples count more. A branch's sum is divided by its count; the branch
// values are summed and divided by the total count. One 8-sample branch, 0.5 apart at rate 10,
// gives sin(0.5) * 720 / 8 / 8.
float BranchDissimilarity(const BifuSamplesRecord& query, int i, const BifuSamplesRecord& reference, int j,
                          int sampling_rate) {
  // Out-of-range indexes, including minutiae past the triplet list, give -1 like a triplet with no
  // usable branch.
  if (i < 0 || j < 0 || i >= query.NumTriplets() || j >= reference.NumTriplets()) return -1.0f;
  const BifuSamplesRecord::Triplet& a = query.triplets()[i];
  const BifuSamplesRecord::Triplet& b = reference.triplets()[j];
  float sum = 0.0f;
  int samples = 0;
  for (int k = 0; k < 3; ++k) {
    const BifuSamplesRecord::Branch& qa = a.branch[k];
    const BifuSamplesRecord::Branch& rb = b.branch[k];
    const int m = std::min({qa.count, rb.count, BifuSamplesRecord::kMaxSamples});
    if (m < 8) continue;
    float branch = 0.0f;
    for (int n = 0; n < m; ++n)
      branch += std::fabs(std::sin(qa.Position[n] - rb.Position[n])) * static_cast<float>((n + 1) * 2 * sampling_rate);
    sum += branch / static_cast<float>(m);
    samples += m;
  }
  return samples > 0 ? sum / static_cast<float>(samples) : -1.0f;
}

// Keeps the seeds sorted by rising dissimilarity and at most limit long. A full list accepts only
// a strictly lower value. upper_bound places a new seed after equal ones, so pairs found earlier
// keep their place, and the worst seed is dropped. Both sides use the query's SamplingRate.
std::vector<FusionSeed> FindFusionSeeds(const BifuSamplesRecord& query_samples, const MinutiaList& query,
                                        const BifuSamplesRecord& reference_samples, const MinutiaList& reference,
                                        const FusionMatchParams& params) {
  std::vector<FusionSeed> seeds;
  const size_t limit = static_cast<size_t>(std::max(params.MaxAlignPairs, 0));
  if (limit == 0) return seeds;
  const std::vector<MinutiaRecord>& q = query.entries();
  const std::vector<MinutiaRecord>& r = reference.entries();
  for (size_t i = 0; i < q.size(); ++i) {
    for (size_t j = 0; j < r.size(); ++j) {
      if (q[i].Typ != r[j].Typ) continue;
      const float d = BranchDissimilarity(query_samples, static_cast<int>(i), reference_samples, static_cast<int>(j),
                                          query_samples.SamplingRate);
      // !(d >= 0) drops both the -1 of unusable samples and NaN.
      if (!(d >= 0.0f) || d > params.MaxAlignScore) continue;
      if (seeds.size() == limit && !(d < seeds.back().dissimilarity)) continue;
      auto at = std::upper_bound(seeds.begin(), seeds.end(), d,
                                 [](float v, const FusionSeed& s) { return v < s.dissimilarity; });
      seeds.insert(at, FusionSeed{static_cast<int>(i), static_cast<int>(j), d});
      if (seeds.size() > limit) seeds.pop_back();
    }
  }
  return seeds;
}

FusionPairSet GrowFusionPairSet(const std::vector<MinutiaRecord>& query, const std::vector<MinutiaRecord>& reference,
                                const FusionSeed& seed, const FusionMatchParams& params) {
  Growth growth(query, reference, params);
  return growth.Run(seed);
}

// Equal count and equal cost give false both ways.
bool BetterPairSet(const FusionPairSet& a, const FusionPairSet& b) {
  return a.count() > b.count() || (a.count() == b.count() && a.mean_cost < b.mean_cost);
}

// For each pair of a, scans b and erases every pair sharing its query or reference index, counting
// it a conflict. The scan stops at an identical pair, which is erased and counted common; pairs
// after it stay even if they share a minutia. k advances only past kept pairs, since an erase
// shifts the next pair into place.
void AgreePairSets(const FusionPairSet& a, FusionPairSet* b, int* common, int* conflicts) {
  *common = 0, *conflicts = 0;
  for (const auto& pa : a.pairs) {
    auto& pb = b->pairs;
    for (size_t k = 0; k < pb.size();) {
      if (pb[k].first != pa.first && pb[k].second != pa.second) {
        ++k;
        continue;
      }
      const bool equal = pb[k] == pa;
      pb.erase(pb.begin() + static_cast<std::ptrdiff_t>(k));
      if (equal) {
        ++*common;
        break;
      }
      ++*conflicts;
    }
  }
}

// 10 common pairs allow round(1.5) = 2 conflicts, 5 allow 1, and 4 never join.
bool PairSetsJoin(int common, int conflicts) { return common >= 5 && conflicts <= RoundHalfAway(common * 0.15); }

// Appends to best the pairs of second that AgreePairSets left in the copy, when the two agree per
// PairSetsJoin. The cost grows by second's cost times the remaining count times one more than the
// conflicts, over the common count. Example: 10 common, 2 conflicts, 3 remaining, costs 2 and 4
// give 3 * 3 * 4 / 10 + 2 = 5.6. common is at least 5 here.
FusionPairSet MergePairSets(const FusionPairSet& best, const FusionPairSet& second) {
  FusionPairSet rest = second;
  int common = 0, conflicts = 0;
  AgreePairSets(best, &rest, &common, &conflicts);
  if (!PairSetsJoin(common, conflicts) || rest.pairs.empty()) return best;
  FusionPairSet merged = best;
  merged.pairs.insert(merged.pairs.end(), rest.pairs.begin(), rest.pairs.end());
  merged.mean_cost = static_cast<float>((conflicts + 1) * static_cast<double>(rest.count()) * second.mean_cost / common +
                                        best.mean_cost);
  return merged;
}

std::unique_ptr<MinutiaPairList> FindFusionPairs(const BifuSamplesRecord& query_samples, const MinutiaList& query,
                                                 const BifuSamplesRecord& reference_samples,
                                                 const MinutiaList& reference, const FusionMatchParams& params,
                                                 int* error) {
  *error = 0;
  try {
    const FusionPairSet forward = SearchOneWay(query_samples, query, reference_samples, reference, params);
    FusionPairSet backward = SearchOneWay(reference_samples, reference, query_samples, query, params);
    // The backward search treats the reference as query, so its pairs are swapped to query-first
    // order.
    for (auto& p : backward.pairs) std::swap(p.first, p.second);

    // Same rule as BetterPairSet; on a full tie the backward set becomes a.
    const bool forward_larger = forward.count() > backward.count() ||
                                (forward.count() == backward.count() && forward.mean_cost < backward.mean_cost);
    FusionPairSet a = forward_larger ? forward : backward;
    FusionPairSet b = forward_larger ? backward : forward;
    int common = 0, conflicts = 0;
    AgreePairSets(a, &b, &common, &conflicts);
    std::vector<std::pair<int, int>> out;
    // When joined, forward's pairs come first: either all of forward then backward's remainder, or
    // forward's remainder then all of backward.
    if (PairSetsJoin(common, conflicts)) {
      const FusionPairSet& first = forward_larger ? a : b;
      const FusionPairSet& then = forward_larger ? b : a;
      out = first.pairs;
      out.insert(out.end(), then.pairs.begin(), then.pairs.end());
    } else {
      out = a.pairs;
    }

    auto list = std::make_unique<MinutiaPairList>();
    const std::vector<MinutiaRecord>& q = query.entries();
    const std::vector<MinutiaRecord>& r = reference.entries();
    // A nonzero result from Append is reported as out of memory, as is std::bad_alloc thrown
    // anywhere in the search.
    for (const auto& [i, j] : out)
      if (list->Append(q[i], r[j]) != 0) {
        *error = kFusionNoMemory;
        return nullptr;
      }
    return list;
  } catch (const std::bad_alloc&) {
    *error = kFusionNoMemory;
    return nullptr;
  }
}

}  // namespace brel
