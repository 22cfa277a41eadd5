// The point matcher: every minutia list of a query set against every list
// of a reference set, each pair of lists over a range of trial rotations,
// one result per pair of lists; the best becomes the current result.
#ifndef BREL_MATCHING_MINUTIA_MATCHER_H_
#define BREL_MATCHING_MINUTIA_MATCHER_H_

#include <string>
#include <vector>

#include "brel/matching/matcher.h"
#include "brel/matching/minutia_pairing.h"

namespace brel {

class MinutiaMatcher : public Matcher {
 public:
  int Run(FingerprintObjectSet& query, FingerprintObjectSet& reference) override;
  bool IsAccepted(int* error) override;
  // Refuses (7014) a block that is not a minutia block and (7007) values
  // the search cannot work with.
  int SetParams(MatchParams& params) override;
  int GetScore(int* score) override;
  int GetAlignment(int* rotation, int* dx, int* dy) override;
  int GetOverlap(int* query_percent, int* reference_percent) override;

  int GetPairCounts(float* residual_quality, float* residual_distance, int* pair_count, int* query_count,
                    int* reference_count);
  int GetPairs(MinutiaPairList* pairs);
  int GetQueryName(std::string* name);
  int GetReferenceName(std::string* name);
  int First();
  int Next();

  // The rotation search for one pair of lists (the work of Run for each).
  int SearchRotations(const GatheredList& query, const GatheredList& reference, int* best_of_comparison,
                      MatchResult* best);

  const std::vector<MatchResult>& results() const { return results_; }
  const MinutiaMatchParams& params() const { return params_; }

 private:
  int Compare(FingerprintObjectSet& query, FingerprintObjectSet& reference);
  const MatchResult* Current() const { return has_result_ ? &results_[cursor_] : nullptr; }

  MinutiaMatchParams params_;
  std::vector<MatchResult> results_;
  size_t cursor_ = 0;
  size_t best_ = 0;
  std::vector<MinutiaRecord> turned_;
  ReferenceAngleIndex reference_index_;
};

}  // namespace brel

#endif  // BREL_MATCHING_MINUTIA_MATCHER_H_
