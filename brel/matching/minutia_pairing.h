// The numeric heart of the point matcher: under one trial angle, find the
// minutia pairs that agree on one common translation and score them.
#ifndef BREL_MATCHING_MINUTIA_PAIRING_H_
#define BREL_MATCHING_MINUTIA_PAIRING_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "brel/matching/match_params.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"

namespace brel {

enum PairingCode : int {
  kPairingNoMemory = 7001,
  kNoQueryLists = 7002,
  kNoReferenceLists = 7003,
  kNotAMinutiaList = 7005,
  kListLengthsDiffer = 7006,
  kBadScoreWeights = 7007,
  kTooManyCandidates = 7008,
  kFrameNotGrayImage = 7009,
  kFrameNotProxy = 7010,
  kNoFrameRecord = 7011,
};

constexpr int kMaxCandidates = 2048;

// Two minutia lists kept in step, the query side first.
class MinutiaPairList {
 public:
  int Append(const MinutiaRecord& query, const MinutiaRecord& reference);
  int First(MinutiaRecord* query, MinutiaRecord* reference);
  int Next(MinutiaRecord* query, MinutiaRecord* reference);
  int Count() const { return query_.Count(); }
  void Clear();
  const MinutiaList& query() const { return query_; }
  const MinutiaList& reference() const { return reference_; }

 private:
  MinutiaList query_;
  MinutiaList reference_;
};

// One comparison of one query list with one reference list.
struct MatchResult {
  std::string query_name = "undefined";
  std::string reference_name = "undefined";
  int score = -1;
  float residual_quality = 0;   // mean quality term of the pairs
  float residual_distance = 0;  // mean distance term of the pairs
  int pair_count = 0;
  int dx = 0;
  int dy = 0;
  int rotation = 0;
  int query_count = 0;      // query minutiae inside the common area
  int reference_count = 0;  // reference minutiae inside the common area
  int query_overlap = 0;
  int reference_overlap = 0;
  MinutiaPairList pairs;

  // Names, score and figures back to their start; the pairs stay.
  void Reset();
};

// A set's minutia list with the size of the frame it was found in.
struct GatheredList {
  std::string name;
  MinutiaList* list = nullptr;
  int width = 0;
  int height = 0;
};

int GatherMinutiaLists(FingerprintObjectSet& set, std::vector<GatheredList>* out);

// Turns every minutia about (w / 2, h / 2); the angle of each minutia moves
// by the trial angle rounded half away from zero, the same whole number the
// result reports.
void RotateMinutiaList(std::vector<MinutiaRecord>* list, float angle, int w, int h);
int RoundTrialAngle(float angle);

// The score knee: a line from (0, 0) through (t, 1 - t) to (1, 1).
double KneeFactor(double x, double t);

struct PairingFrames {
  int wq = 0, hq = 0, wr = 0, hr = 0;
};

// The minutiae of a reference list by angle: for each whole angle
// -180..180, the entries within the angle tolerance of it, in list order.
// Built once per reference list and used for every trial angle (and, in a
// 1:N search, for every probe); a list with an angle outside -180..180 or
// a tolerance of a half turn or more is not indexed (plain scan).
class ReferenceAngleIndex {
 public:
  void Build(const std::vector<MinutiaRecord>& reference, int max_angle);
  bool usable() const { return usable_; }
  int max_angle() const { return max_angle_; }
  size_t size() const { return size_; }
  // Entries near angle a (-180..180).
  const uint16_t* begin(int a) const { return refs_.data() + start_[a + 180]; }
  const uint16_t* end(int a) const { return refs_.data() + start_[a + 181]; }

 private:
  // 16-bit fields: a 1:N search walks a thousand of these, and the
  // smaller they are the more of them stay in the cache.
  bool usable_ = false;
  int max_angle_ = -1;
  size_t size_ = 0;
  std::vector<uint16_t> start_;
  std::vector<uint16_t> refs_;
};

// A query position and its partner's, for the refit's least-squares turn.
struct RefitPoint {
  double qx, qy, rx, ry;
};

// A turn about the origin and a shift, taking query positions onto
// reference positions.
struct RefitTurn {
  double cs = 1, sn = 0, tx = 0, ty = 0, degrees = 0;
};

// Pairs one turned query list with a reference list. The turned list is a
// copy of source made entry by entry, so entry i leads back to source[i]:
// the link is the index. Scratch buffers live here and are reused from
// one trial angle to the next.
class MinutiaPairing {
 public:
  explicit MinutiaPairing(const MinutiaMatchParams& params) : params_(params) {}

  // Fills result for this angle. When the score reaches best_of_search the
  // pair list is filled; when it reaches *best_of_comparison the matched
  // minutiae are marked in source and reference and the best moves up.
  int Pair(const std::vector<MinutiaRecord>& turned, MinutiaList& source, MinutiaList& reference, float angle,
           const PairingFrames& frames, int best_of_search, int* best_of_comparison, MatchResult* result);

  // An index of the reference list the next Pair calls are given; null (or
  // one built for another list or tolerance) makes Pair look for itself.
  void UseReferenceIndex(const ReferenceAngleIndex* index) { index_ = index; }

  // After the rotation search: the best result's pairs fix a finer turn
  // and shift (least squares), under which every query minutia is paired
  // again with its nearest partner within the radius, twice more. The
  // trial angles lie a whole step apart and one pair's shift stands for
  // all, so true pairs away from that pair fall outside the radius; the
  // refit takes them in; then the minutiae still alone are paired by the
  // offset of the paired minutiae around them, which follows a bent print.
  // The result changes only when it scores higher.
  int Refine(MinutiaList& source, MinutiaList& reference, const PairingFrames& frames, int* best_of_comparison,
             MatchResult* result);

 private:
  struct Candidate {
    int q, r;
    int dx, dy;
    int64_t support;
    float score, quality_term, distance_term;
  };

  int64_t Displacement(const Candidate& a, const Candidate& b) const {
    const int64_t ex = static_cast<int64_t>(a.dx) - b.dx, ey = static_cast<int64_t>(a.dy) - b.dy;
    return ex * ex + ey * ey;
  }
  bool SameKind(const MinutiaRecord& q, const MinutiaRecord& r) const;
  int CollectCandidates(const std::vector<MinutiaRecord>& turned, const std::vector<MinutiaRecord>& ref);
  void ComputeSupport();
  void Terms(Candidate* c, int64_t t) const;
  int ScoreBound(int nq, int nr, const MatchResult& result) const;
  int Score(const std::vector<MinutiaRecord>& turned, const std::vector<MinutiaRecord>& reference,
            const PairingFrames& frames, MatchResult* result) const;
  // Pairs the query minutiae the refit left alone by the offset of the
  // paired minutiae around them; true when it added a pair.
  bool PairByNeighbours(const std::vector<MinutiaRecord>& src, const std::vector<MinutiaRecord>& ref,
                        const RefitTurn& turn);
  void WriteListing(const std::vector<MinutiaRecord>& turned, const std::vector<MinutiaRecord>& source,
                    const std::vector<MinutiaRecord>& reference, float angle, int pair_count) const;

  const MinutiaMatchParams& params_;
  std::vector<Candidate> candidates_;
  std::vector<int> order_;  // candidate indexes by dx
  std::vector<uint64_t> sort_keys_;
  std::vector<int> dx_start_;  // candidates counted by dx
  const ReferenceAngleIndex* index_ = nullptr;
  ReferenceAngleIndex own_index_;
  std::vector<int> picked_;
  std::vector<int> pairs_;  // candidate indexes of the pair list
  int seed_ = 0;
  struct Near {
    int64_t d2;  // squared distance in 1/256 px squared
    int q, r;
  };
  std::vector<Near> near_;
  std::vector<MinutiaRecord> moved_;
  std::vector<int> partner_;
  std::vector<int> previous_partner_;
  std::vector<double> residual2_;
  std::vector<bool> taken_;
  std::vector<int> by_x_;
  std::vector<double> xs_;
  std::vector<RefitPoint> points_;
  struct Offset {
    double x, y;       // the fit's position of a query minutia
    double dx, dy, da;  // its partner's offset from it, in px and degrees
  };
  std::vector<Offset> offsets_;  // by query index
  std::vector<int> paired_;
  std::vector<int> marked_query_;
  std::vector<int> marked_reference_;
  MatchResult refined_;
};

// UserDefined becomes 0 on every entry of both lists, then 1 on those that
// the pairs name (query side by index into source).
void MarkMatchedMinutiae(MinutiaList& source, MinutiaList& reference, const std::vector<int>& query_indexes,
                         const std::vector<int>& reference_indexes);

}  // namespace brel

#endif  // BREL_MATCHING_MINUTIA_PAIRING_H_
