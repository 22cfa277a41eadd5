// The fusion matcher's own pairing: no rotation search, but seeds picked by
// how the lines leave each minutia, a consistent set of pairs grown round
// each seed from distances and angles relative to it, the two best sets
// merged, and the search run both ways and reconciled.
#ifndef BREL_MATCHING_FUSION_PAIR_SEARCH_H_
#define BREL_MATCHING_FUSION_PAIR_SEARCH_H_

#include <memory>
#include <vector>

#include "brel/matching/match_params.h"
#include "brel/matching/minutia_pairing.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/minutia_list.h"

namespace brel {

constexpr int kFusionNoMemory = 7808;

// A consistent set of pairs, as indexes into the two lists (query first).
struct FusionPairSet {
  std::vector<std::pair<int, int>> pairs;
  float mean_cost = 1000000.0f;
  int count() const { return static_cast<int>(pairs.size()); }
};

struct FusionSeed {
  int query = 0;
  int reference = 0;
  float dissimilarity = 0;
};

// How differently the lines leave query minutia i and reference minutia j:
// -1 when no branch holds 8 samples on both sides.
float BranchDissimilarity(const BifuSamplesRecord& query, int i, const BifuSamplesRecord& reference, int j,
                          int sampling_rate);

// Seed pairs of equal type, lowest dissimilarity first, at most
// MaxAlignPairs of them.
std::vector<FusionSeed> FindFusionSeeds(const BifuSamplesRecord& query_samples, const MinutiaList& query,
                                        const BifuSamplesRecord& reference_samples, const MinutiaList& reference,
                                        const FusionMatchParams& params);

// Grows the set of pairs consistent with one seed.
FusionPairSet GrowFusionPairSet(const std::vector<MinutiaRecord>& query, const std::vector<MinutiaRecord>& reference,
                                const FusionSeed& seed, const FusionMatchParams& params);

// A set is better with more pairs, or as many at a lower mean cost.
bool BetterPairSet(const FusionPairSet& a, const FusionPairSet& b);

// Walks a's pairs and takes out of b every pair sharing a minutia with one
// of them; equal pairs count as common, the others as conflicts.
void AgreePairSets(const FusionPairSet& a, FusionPairSet* b, int* common, int* conflicts);

// Two sets agree well enough to be joined: at least 5 common pairs and at
// most 15 % of that (rounded) in conflict.
bool PairSetsJoin(int common, int conflicts);

// The best set, with the second best's remaining pairs when they agree.
FusionPairSet MergePairSets(const FusionPairSet& best, const FusionPairSet& second);

// The support pairs of two minutia lists, query side first; null with
// *error = 7808 when memory runs out. Branch samples are matched to the
// minutiae by list order; minutiae without a triplet seed nothing.
std::unique_ptr<MinutiaPairList> FindFusionPairs(const BifuSamplesRecord& query_samples, const MinutiaList& query,
                                                 const BifuSamplesRecord& reference_samples,
                                                 const MinutiaList& reference, const FusionMatchParams& params,
                                                 int* error);

}  // namespace brel

#endif  // BREL_MATCHING_FUSION_PAIR_SEARCH_H_
