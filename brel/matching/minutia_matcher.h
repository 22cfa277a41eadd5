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

// A set gathered once for many comparisons (a 1:N search): its lists with
// their frames, each list's angle index and the user data. It points into
// the set, which must outlive it and stay unchanged.
struct PreparedSet {
  std::vector<GatheredList> lists;
  std::vector<ReferenceAngleIndex> index;
  UserDataObject user;
  int user_code = 0;
};

class MinutiaMatcher : public Matcher {
 public:
  int Run(FingerprintObjectSet& query, FingerprintObjectSet& reference) override;
  // The same comparison on sets gathered beforehand with this matcher's
  // settings; the scores are those of Run on the sets.
  int Prepare(FingerprintObjectSet& set, PreparedSet* out) const;
  int Run(const PreparedSet& query, const PreparedSet& reference);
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
                      MatchResult* best, const ReferenceAngleIndex* index = nullptr);

  const std::vector<MatchResult>& results() const { return results_; }
  const MinutiaMatchParams& params() const { return params_; }

 private:
  int Compare(const std::vector<GatheredList>& queries, const std::vector<GatheredList>& references,
              const std::vector<ReferenceAngleIndex>* indexes);
  int Finish(int rc);
  const MatchResult* Current() const { return has_result_ ? &results_[cursor_] : nullptr; }

  MinutiaMatchParams params_;
  std::vector<MatchResult> results_;
  size_t cursor_ = 0;
  size_t best_ = 0;
  // The query list turned to each trial angle, and what it was made of.
  struct TurnedFor {
    int width = -1, height = -1;
    float start = 0, step = 0, limit = -1;
    std::vector<MinutiaRecord> source;
  };
  TurnedFor turned_for_;
  std::vector<std::vector<MinutiaRecord>> turned_;
  ReferenceAngleIndex reference_index_;
  MinutiaPairing pairing_{params_};
  MatchResult candidate_;
  MatchResult search_best_;
};

}  // namespace brel

#endif  // BREL_MATCHING_MINUTIA_MATCHER_H_
