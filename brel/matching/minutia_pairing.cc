#include "brel/matching/minutia_pairing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "brel/matching/frame_overlap.h"
#include "brel/matching/match_protocol.h"
#include "brel/records/image_records.h"
#include "brel/records/schema_records.h"

namespace brel {

namespace {
constexpr double kDegToRad = 0.017453292519944444;

bool IsPointType(int typ) { return typ >= 0 && typ <= 3; }
bool IsCoreType(int typ) { return typ == 6 || typ == 7; }

// Branch shifted up 8 bits with the position on it, in 32-bit words.
uint32_t BranchKey(const MinutiaRecord& m) {
  return (static_cast<uint32_t>(m.Branch) << 8) | static_cast<uint32_t>(m.PosOnBranch);
}

// A pair's quality term: the two qualities, each within 0..100, so the
// term (and the mean of the terms) stays within 0..1.
int QualitySum(const MinutiaRecord& q, const MinutiaRecord& r) {
  return std::clamp(q.Quality, 0, 100) + std::clamp(r.Quality, 0, 100);
}

using Turn = RefitTurn;
using PointPair = RefitPoint;

// Reach of the neighbours whose offset stands for a minutia's own (about
// eight ridge periods), how many it takes, and the distance added to each
// before weighting it by nearness.
constexpr double kNeighbourReach = 80;
constexpr int kMinNeighbours = 3;
constexpr double kNeighbourWeightOffset = 10;

// An angle difference within -180..180; each step by a whole turn is
// exact here, so this is the remainder to the last bit.
double WrapDegrees(double d) {
  while (d > 180) d -= 360;
  while (d < -180) d += 360;
  return d;
}

// The least-squares turn and shift of at least two point pairs; false
// when the query points all lie at one place.
bool FitTurn(const std::vector<PointPair>& pts, Turn* turn) {
  if (pts.size() < 2) return false;
  double mqx = 0, mqy = 0, mrx = 0, mry = 0;
  for (const PointPair& p : pts) mqx += p.qx, mqy += p.qy, mrx += p.rx, mry += p.ry;
  const double n = static_cast<double>(pts.size());
  mqx /= n, mqy /= n, mrx /= n, mry /= n;
  double dot = 0, cross = 0;
  for (const PointPair& p : pts) {
    const double ax = p.qx - mqx, ay = p.qy - mqy, bx = p.rx - mrx, by = p.ry - mry;
    dot += ax * bx + ay * by;
    cross += ax * by - ay * bx;
  }
  if (dot == 0 && cross == 0) return false;
  const double a = std::atan2(cross, dot);
  turn->cs = std::cos(a);
  turn->sn = std::sin(a);
  turn->degrees = a / kDegToRad;
  turn->tx = mrx - (turn->cs * mqx - turn->sn * mqy);
  turn->ty = mry - (turn->sn * mqx + turn->cs * mqy);
  return true;
}
}  // namespace

int MinutiaPairList::Append(const MinutiaRecord& query, const MinutiaRecord& reference) {
  query_.Append(query);
  reference_.Append(reference);
  return 0;
}

int MinutiaPairList::First(MinutiaRecord* query, MinutiaRecord* reference) {
  const int rq = query_.GetFirst(query);
  const int rr = reference_.GetFirst(reference);
  return rq != 0 ? rq : rr;
}

int MinutiaPairList::Next(MinutiaRecord* query, MinutiaRecord* reference) {
  const int rq = query_.GetNext(query);
  const int rr = reference_.GetNext(reference);
  return rq != 0 ? rq : rr;
}

void MinutiaPairList::Clear() {
  query_ = MinutiaList();
  reference_ = MinutiaList();
}

void MatchResult::Reset() {
  query_name = "undefined";
  reference_name = "undefined";
  score = -1;
  residual_quality = residual_distance = 0;
  pair_count = dx = dy = rotation = 0;
  query_count = reference_count = query_overlap = reference_overlap = 0;
}

int GatherMinutiaLists(FingerprintObjectSet& set, std::vector<GatheredList>* out) {
  out->clear();
  for (size_t i = 0; i < set.size(); ++i) {
    FingerprintObject& record = set.at(i);
    if (!record.TagIs("min")) continue;
    GatheredList g;
    g.list = record.CastToMinutiaList();
    if (!g.list) return kNotAMinutiaList;
    g.name = record.name();
    int status = 0;
    FingerprintObject key("bmp", 0);
    key.set_name(g.name);
    if (FingerprintObject* frame = set.Find(key, 1, &status)) {
      GrayImage* image = frame->CastToGrayImage();
      if (!image) return kFrameNotGrayImage;
      g.width = image->width();
      g.height = image->height();
    } else {
      key.set_tag("pxy");
      FingerprintObject* proxy_record = set.Find(key, 1, &status);
      if (!proxy_record) return kNoFrameRecord;
      ProxyRecord* proxy = proxy_record->CastToProxyRecord();
      if (!proxy) return kFrameNotProxy;
      g.width = proxy->XDim;
      g.height = proxy->YDim;
    }
    out->push_back(std::move(g));
  }
  return 0;
}

int RoundTrialAngle(float angle) {
  return static_cast<int>(angle > 0 ? std::trunc(angle + 0.5) : std::trunc(angle - 0.5));
}

void RotateMinutiaList(std::vector<MinutiaRecord>* list, float angle, int w, int h) {
  const double rad = angle * kDegToRad;
  const double sn = static_cast<float>(std::sin(rad));
  const double cs = static_cast<float>(std::cos(rad));
  const int cx = w / 2, cy = h / 2;
  const int turn = RoundTrialAngle(angle);
  for (MinutiaRecord& m : *list) {
    const int dx = m.XPos - cx, dy = m.YPos - cy;
    m.XPos = static_cast<int>(std::trunc(dx * cs - dy * sn + cx));
    m.YPos = static_cast<int>(std::trunc(dx * sn + dy * cs + cy));
    int a = m.Angle + turn;
    if (a > 180) a -= 360;
    if (a < -180) a += 360;
    m.Angle = a;
  }
}

double KneeFactor(double x, double t) {
  if (t == 0) return 1.0;
  if (t == 1) return x == 1 ? 1.0 : 0.0;
  if (x > t) {
    const double k = t / (1 - t);
    return x * k + 1 - k;
  }
  return x * (1 - t) / t;
}

void MarkMatchedMinutiae(MinutiaList& source, MinutiaList& reference, const std::vector<int>& query_indexes,
                         const std::vector<int>& reference_indexes) {
  // The list keeps its entries side by side: the first one's address
  // reaches them all.
  const auto mark = [](MinutiaList& list, const std::vector<int>& indexes) {
    int status = 0;
    MinutiaRecord* entries = list.First(&status);
    const int count = list.Count();
    if (!entries) return;
    for (int i = 0; i < count; ++i) entries[i].UserDefined = 0;
    for (int i : indexes)
      if (i >= 0 && i < count) entries[i].UserDefined = 1;
  };
  mark(source, query_indexes);
  mark(reference, reference_indexes);
}

// The rest of the candidate rule, once angle and shift have passed.
bool MinutiaPairing::SameKind(const MinutiaRecord& q, const MinutiaRecord& r) const {
  if (BranchKey(q) != BranchKey(r)) return false;
  if (IsCoreType(q.Typ) && IsPointType(r.Typ)) return false;
  if (IsPointType(q.Typ) && IsCoreType(r.Typ)) return false;
  return params_.TypPruefung == 0 || q.Typ == r.Typ || q.Typ == 2 || q.Typ == 3 || r.Typ == 2 || r.Typ == 3;
}

namespace {
bool InHalfTurn(const std::vector<MinutiaRecord>& list) {
  for (const MinutiaRecord& m : list)
    if (m.Angle < -180 || m.Angle > 180) return false;
  return true;
}
}  // namespace

void ReferenceAngleIndex::Build(const std::vector<MinutiaRecord>& reference, int max_angle) {
  // Each entry is listed under 2 * max_angle + 1 angles (one more at a
  // half turn); every position must fit 16 bits.
  const size_t listed = reference.size() * (2 * static_cast<size_t>(std::max(max_angle, 0)) + 2);
  usable_ = max_angle >= 0 && max_angle < 180 && InHalfTurn(reference) && listed <= 65535;
  max_angle_ = max_angle;
  size_ = reference.size();
  start_.assign(363, 0);
  refs_.clear();
  if (!usable_) return;
  // Every whole angle within the tolerance of an entry's angle, -180 and
  // 180 being one direction: counted first, then filled in list order.
  const auto each_near = [max_angle](int angle, auto&& visit) {
    for (int k = -max_angle; k <= max_angle; ++k) {
      int v = angle + k;
      if (v < -180) v += 360;
      if (v > 180) v -= 360;
      visit(v);
      if (v == 180) visit(-180);
      if (v == -180) visit(180);
    }
  };
  std::vector<uint16_t>& count = start_;
  for (const MinutiaRecord& m : reference) each_near(m.Angle, [&](int v) { ++count[v + 182]; });
  for (int a = 0; a < 362; ++a) count[a + 1] = static_cast<uint16_t>(count[a + 1] + count[a]);
  refs_.resize(count[362]);
  // count[a + 181] now is the write position of angle a.
  for (size_t j = 0; j < reference.size(); ++j)
    each_near(reference[j].Angle, [&](int v) { refs_[count[v + 181]++] = static_cast<uint16_t>(j); });
  // After the fill, entry a + 181 is where angle a ends, a + 180 where it starts.
}

// Candidates in query order, within each in reference order. With every
// angle inside -180..180 only the references whose angle lies in the
// query's window are looked at (from the angle index); other angles take
// the plain scan.
int MinutiaPairing::CollectCandidates(const std::vector<MinutiaRecord>& turned,
                                      const std::vector<MinutiaRecord>& ref) {
  const int nq = static_cast<int>(turned.size()), nr = static_cast<int>(ref.size());
  const int64_t max_angle = params_.MaxWinkelDiff, catch_x = params_.CatchX, catch_y = params_.CatchY;
  const ReferenceAngleIndex* index = index_;
  if (!index || index->max_angle() != max_angle || index->size() != ref.size()) {
    own_index_.Build(ref, static_cast<int>(max_angle));
    index = &own_index_;
  }
  const bool windowed = index->usable() && InHalfTurn(turned);
  candidates_.clear();
  // The index lists under each angle exactly the entries within the
  // tolerance of it, so only the plain scan checks the angles.
  const auto consider = [&](int i, const MinutiaRecord& q, int j, bool check_angle) -> int {
    const MinutiaRecord& r = ref[j];
    if (check_angle) {
      int64_t d = static_cast<int64_t>(q.Angle) - r.Angle;
      d = d < 0 ? -d : d;
      if (d > 180) d = 360 - d;
      if (d > max_angle) return 0;
    }
    const int64_t ex = static_cast<int64_t>(q.XPos) - r.XPos, ey = static_cast<int64_t>(q.YPos) - r.YPos;
    if ((ex < 0 ? -ex : ex) > catch_x || (ey < 0 ? -ey : ey) > catch_y) return 0;
    if (!SameKind(q, r)) return 0;
    if (static_cast<int>(candidates_.size()) >= kMaxCandidates) return kTooManyCandidates;
    candidates_.push_back({i, j, static_cast<int>(ex), static_cast<int>(ey), 0, 0, 0, 0});
    return 0;
  };
  for (int i = 0; i < nq; ++i) {
    const MinutiaRecord& q = turned[i];
    if (windowed) {
      for (const uint16_t* j = index->begin(q.Angle); j != index->end(q.Angle); ++j)
        if (const int rc = consider(i, q, *j, false); rc != 0) return rc;
    } else {
      for (int j = 0; j < nr; ++j)
        if (const int rc = consider(i, q, j, true); rc != 0) return rc;
    }
  }
  return 0;
}

// Only candidates whose displacements lie within R of each other support
// one another, so a scan along the candidates ordered by dx (ties in
// candidate order) sees just them. The order comes from counting the dx
// values when the catch window is small enough, else from a sort.
void MinutiaPairing::ComputeSupport() {
  const int n = static_cast<int>(candidates_.size());
  const int64_t r = params_.MaxRad;
  const int64_t r2 = r * r;
  order_.resize(n);
  const int catch_x = params_.CatchX;
  if (catch_x <= 2048) {
    const int span = 2 * catch_x + 1;
    dx_start_.assign(static_cast<size_t>(span) + 1, 0);
    for (const Candidate& c : candidates_) ++dx_start_[c.dx + catch_x + 1];
    for (int v = 0; v < span; ++v) dx_start_[v + 1] += dx_start_[v];
    for (int i = 0; i < n; ++i) order_[dx_start_[candidates_[i].dx + catch_x]++] = i;
  } else {
    // Sort keys: dx in the high word, the candidate's index in the low one.
    sort_keys_.resize(n);
    for (int i = 0; i < n; ++i)
      sort_keys_[i] = (static_cast<uint64_t>(static_cast<uint32_t>(candidates_[i].dx) ^ 0x80000000u) << 32) |
                      static_cast<uint32_t>(i);
    std::sort(sort_keys_.begin(), sort_keys_.end());
    for (int i = 0; i < n; ++i) order_[i] = static_cast<int>(sort_keys_[i] & 0xffffffffu);
  }
  for (int pi = 0; pi < n; ++pi) {
    Candidate& a = candidates_[order_[pi]];
    for (int pj = pi + 1; pj < n; ++pj) {
      Candidate& b = candidates_[order_[pj]];
      if (b.dx - a.dx > r) break;
      if (a.q == b.q || a.r == b.r) continue;
      const int64_t t = Displacement(a, b);
      if (t > r2) continue;
      a.support += r2 - t + 1;
      b.support += r2 - t + 1;
    }
  }
}

void MinutiaPairing::Terms(Candidate* c, int64_t t) const {
  const int r = params_.MaxRad;
  const float r2 = static_cast<float>(r) * static_cast<float>(r);
  c->distance_term = r == 0 ? 1.0f : std::clamp(1.0f - static_cast<float>(t) / r2, 0.0f, 1.0f);
}

int MinutiaPairing::Pair(const std::vector<MinutiaRecord>& turned, MinutiaList& source, MinutiaList& reference,
                         float angle, const PairingFrames& frames, int best_of_search, int* best_of_comparison,
                         MatchResult* result) {
  const std::vector<MinutiaRecord>& src = source.entries();
  const std::vector<MinutiaRecord>& ref = reference.entries();
  if (turned.size() != src.size()) return kListLengthsDiffer;
  const int nq = static_cast<int>(turned.size());
  const int nr = static_cast<int>(ref.size());
  // A result without pairs has an empty pair list, not the one of an
  // earlier comparison.
  if (nq == 0 || nr == 0) {
    result->Reset();
    result->score = -1;
    result->pairs.Clear();
    return 0;
  }

  if (const int rc = CollectCandidates(turned, ref); rc != 0) return rc;
  if (candidates_.empty()) {
    result->Reset();
    result->score = 0;
    result->query_count = nq;
    result->reference_count = nr;
    result->pairs.Clear();
    return 0;
  }

  ComputeSupport();
  const int n = static_cast<int>(candidates_.size());
  seed_ = n - 1;
  for (int i = 0; i < n; ++i)
    if (candidates_[i].support >= candidates_[seed_].support) seed_ = i;

  const int64_t r2 = static_cast<int64_t>(params_.MaxRad) * params_.MaxRad;
  const auto terms = [&](Candidate& c) {
    const int64_t t = &c == &candidates_[seed_] ? 0 : Displacement(c, candidates_[seed_]);
    Terms(&c, t);
    const float q = static_cast<float>(QualitySum(turned[c.q], ref[c.r]));
    c.score = q * params_.GewichtMinutie * 0.01f + c.distance_term * params_.GewichtDistanz;
    c.quality_term = q * 0.005f;
  };
  Candidate& seed = candidates_[seed_];
  terms(seed);
  pairs_.assign(1, seed_);
  for (int k = 0; k < n; ++k) {
    Candidate& c = candidates_[k];
    if (c.q == seed.q || c.r == seed.r) continue;
    if (Displacement(c, seed) > r2) continue;
    terms(c);
    // k may clash with one entry on its query minutia and with another on
    // its reference minutia; it takes the first one's place only when it
    // is at least as good as both, and the other goes, so that no minutia
    // is ever paired twice.
    const auto shares = [&](int p) { return candidates_[p].q == c.q || candidates_[p].r == c.r; };
    auto clash = std::find_if(pairs_.begin(), pairs_.end(), shares);
    if (clash == pairs_.end()) {
      pairs_.push_back(k);
      continue;
    }
    bool best = true;
    for (auto it = clash; it != pairs_.end(); ++it)
      if (shares(*it) && c.score < candidates_[*it].score) best = false;
    if (!best) continue;
    *clash = k;
    pairs_.erase(std::remove_if(clash + 1, pairs_.end(), shares), pairs_.end());
  }

  result->Reset();
  result->pair_count = static_cast<int>(pairs_.size());
  float sum_quality = 0, sum_distance = 0;
  for (int p : pairs_) sum_quality += candidates_[p].quality_term, sum_distance += candidates_[p].distance_term;
  result->residual_quality = sum_quality / static_cast<float>(pairs_.size());
  result->residual_distance = sum_distance / static_cast<float>(pairs_.size());
  result->dx = seed.dx;
  result->dy = seed.dy;
  result->rotation = RoundTrialAngle(angle);

  // Too few pairs score 0; when a better angle is already known such a
  // result is thrown away unseen, so its overlap need not be measured
  // (unless the protocol lists every angle).
  if (result->pair_count < params_.MinMinutia && best_of_search > 0 && params_.protocol_file.empty()) {
    result->score = 0;
    return 0;
  }
  // The frame overlap is the costly part of the score; when even a full
  // overlap could not lift this angle to the best one known, the result
  // would be thrown away unseen, so it is left unmeasured.
  if (best_of_search > 0 && params_.protocol_file.empty() && ScoreBound(nq, nr, *result) < best_of_search) {
    result->score = 0;
    return 0;
  }
  if (const int rc = Score(turned, ref, frames, result); rc != 0) return rc;
  if (!params_.protocol_file.empty()) WriteListing(turned, src, ref, angle, result->pair_count);

  if (result->score < best_of_search) return 0;
  result->pairs.Clear();
  std::vector<int>& qi = marked_query_;
  std::vector<int>& ri = marked_reference_;
  qi.clear();
  ri.clear();
  for (int p : pairs_) {
    const Candidate& c = candidates_[p];
    result->pairs.Append(src[c.q], ref[c.r]);
    qi.push_back(c.q);
    ri.push_back(c.r);
  }
  if (result->score >= *best_of_comparison) {
    MarkMatchedMinutiae(source, reference, qi, ri);
    *best_of_comparison = result->score;
  }
  return 0;
}

// The highest score this result could reach whatever the overlap: the
// share of pairs among the minutiae inside and the overlap factor are at
// most 1. With a negative weight or factor no such bound holds (INT_MAX).
int MinutiaPairing::ScoreBound(int nq, int nr, const MatchResult& result) const {
  const double total = params_.MatchMinTotal, possible = params_.MatchMinPossible;
  const double weights = total + possible;
  if (!(total >= 0) || !(possible >= 0) || !(weights > 0) || !(params_.Fleachendeckung >= 0) ||
      !(params_.Fleachendeckung <= 1))
    return std::numeric_limits<int>::max();
  const double kq = KneeFactor(result.residual_quality, params_.QualityMinutia);
  const double kd = KneeFactor(result.residual_distance, params_.QualityDistance);
  if (!(kq >= 0) || !(kd >= 0)) return std::numeric_limits<int>::max();
  const double s1 = nq + nr == 0 ? 0.0 : 2.0 * result.pair_count / (nq + nr);
  double s = (s1 * total + 1.0 * possible) / weights;
  s *= kq;
  s *= kd;
  // A hair above, so that rounding can never put the bound below the score.
  return static_cast<int>(std::trunc(s * (1.0 + 1e-9) * 100 + 0.5)) + 1;
}

int MinutiaPairing::Score(const std::vector<MinutiaRecord>& turned, const std::vector<MinutiaRecord>& reference,
                          const PairingFrames& frames, MatchResult* result) const {
  const FrameOverlap o = ComputeFrameOverlap(result->rotation, result->dx, result->dy, turned, reference, frames.wq,
                                             frames.hq, frames.wr, frames.hr);
  result->query_overlap = o.query_percent;
  result->reference_overlap = o.reference_percent;
  result->query_count = o.query_inside;
  result->reference_count = o.reference_inside;
  int n = result->pair_count;
  if (n < params_.MinMinutia) {
    result->score = 0;
    return 0;
  }
  const int nq = static_cast<int>(turned.size()), nr = static_cast<int>(reference.size());
  const double s1 = nq + nr == 0 ? 0.0 : 2.0 * n / (nq + nr);
  n = std::min({n, o.query_inside, o.reference_inside});
  result->pair_count = n;
  const int in_sum = o.query_inside + o.reference_inside;
  const double s2 = in_sum == 0 ? 0.0 : 2.0 * n / in_sum;
  const double weights = static_cast<double>(params_.MatchMinTotal) + params_.MatchMinPossible;
  if (!(weights > 0)) return kBadScoreWeights;
  double s = (s1 * params_.MatchMinTotal + s2 * params_.MatchMinPossible) / weights;
  s *= KneeFactor(result->residual_quality, params_.QualityMinutia);
  s *= KneeFactor(result->residual_distance, params_.QualityDistance);
  s *= KneeFactor(std::min(o.query_percent, o.reference_percent) * 0.01, params_.Fleachendeckung);
  // A knee factor passes 1 for a figure above 1; a score stays a percentage.
  s = std::clamp(s, 0.0, 1.0);
  result->score = static_cast<int>(std::trunc(s * 100 + 0.5));
  return 0;
}

int MinutiaPairing::Refine(MinutiaList& source, MinutiaList& reference, const PairingFrames& frames,
                           int* best_of_comparison, MatchResult* result) {
  const std::vector<MinutiaRecord>& src = source.entries();
  const std::vector<MinutiaRecord>& ref = reference.entries();
  const int nq = static_cast<int>(src.size()), nr = static_cast<int>(ref.size());
  if (result->score <= 0 || result->pairs.Count() < 2 || nq == 0 || nr == 0) return 0;
  std::vector<PointPair>& pts = points_;
  pts.clear();
  const std::vector<MinutiaRecord>& pq = result->pairs.query().entries();
  const std::vector<MinutiaRecord>& pr = result->pairs.reference().entries();
  for (size_t k = 0; k < pq.size() && k < pr.size(); ++k)
    pts.push_back({static_cast<double>(pq[k].XPos), static_cast<double>(pq[k].YPos), static_cast<double>(pr[k].XPos),
                   static_cast<double>(pr[k].YPos)});
  const double radius = params_.MaxRad;
  const double limit2 = radius * radius;
  const double max_angle = params_.MaxWinkelDiff;
  // Reference entries by x (x in the high word, the index in the low one),
  // so that each query minutia looks only at those within the radius in x.
  sort_keys_.resize(static_cast<size_t>(nr));
  for (int j = 0; j < nr; ++j)
    sort_keys_[j] = (static_cast<uint64_t>(static_cast<uint32_t>(ref[j].XPos) ^ 0x80000000u) << 32) |
                    static_cast<uint32_t>(j);
  std::sort(sort_keys_.begin(), sort_keys_.end());
  by_x_.resize(static_cast<size_t>(nr));
  xs_.resize(static_cast<size_t>(nr));
  for (int j = 0; j < nr; ++j) {
    by_x_[j] = static_cast<int>(sort_keys_[j] & 0xffffffffu);
    xs_[j] = ref[by_x_[j]].XPos;
  }
  Turn turn;
  for (int round = 0; round < 3; ++round) {
    if (!FitTurn(pts, &turn)) return 0;
    near_.clear();
    for (int i = 0; i < nq; ++i) {
      const MinutiaRecord& q = src[i];
      const double x = turn.cs * q.XPos - turn.sn * q.YPos + turn.tx;
      const double y = turn.sn * q.XPos + turn.cs * q.YPos + turn.ty;
      const double a = q.Angle + turn.degrees;
      for (auto it = std::lower_bound(xs_.begin(), xs_.end(), x - radius); it != xs_.end() && *it <= x + radius;
           ++it) {
        const int j = by_x_[static_cast<size_t>(it - xs_.begin())];
        const MinutiaRecord& r = ref[j];
        const double ex = x - r.XPos, ey = y - r.YPos;
        const double e2 = ex * ex + ey * ey;
        if (e2 > limit2 || !SameKind(q, r)) continue;
        if (std::fabs(WrapDegrees(a - r.Angle)) > max_angle) continue;
        near_.push_back({static_cast<int64_t>(std::llround(e2 * 256)), i, j});
      }
    }
    // Nearest first, each minutia in one pair at most.
    std::sort(near_.begin(), near_.end(), [](const Near& a, const Near& b) {
      return a.d2 != b.d2 ? a.d2 < b.d2 : (a.q != b.q ? a.q < b.q : a.r < b.r);
    });
    previous_partner_.swap(partner_);
    partner_.assign(static_cast<size_t>(nq), -1);
    taken_.assign(static_cast<size_t>(nr), false);
    for (const Near& c : near_) {
      if (partner_[c.q] >= 0 || taken_[c.r]) continue;
      partner_[c.q] = c.r;
      taken_[c.r] = true;
    }
    pts.clear();
    residual2_.clear();
    for (int i = 0; i < nq; ++i) {
      if (partner_[i] < 0) continue;
      const MinutiaRecord& q = src[i];
      const MinutiaRecord& r = ref[partner_[i]];
      pts.push_back({static_cast<double>(q.XPos), static_cast<double>(q.YPos), static_cast<double>(r.XPos),
                     static_cast<double>(r.YPos)});
      const double ex = turn.cs * q.XPos - turn.sn * q.YPos + turn.tx - r.XPos;
      const double ey = turn.sn * q.XPos + turn.cs * q.YPos + turn.ty - r.YPos;
      residual2_.push_back(ex * ex + ey * ey);
    }
    if (pts.size() < 2) return 0;
    // The same pairs as the round before give the same fit, so every
    // further round would repeat this one.
    if (round > 0 && partner_ == previous_partner_) break;
  }
  if (PairByNeighbours(src, ref, turn)) {
    pts.clear();
    residual2_.clear();
    for (int i = 0; i < nq; ++i) {
      if (partner_[i] < 0) continue;
      const MinutiaRecord& r = ref[partner_[i]];
      pts.push_back({static_cast<double>(src[i].XPos), static_cast<double>(src[i].YPos),
                     static_cast<double>(r.XPos), static_cast<double>(r.YPos)});
      const Offset& o = offsets_[i];
      residual2_.push_back(o.dx * o.dx + o.dy * o.dy);
    }
  }

  // The figures of the refit pairs; the overlap is the costly part, so it
  // is measured only when even a full one could lift the refit above the
  // search's result.
  MatchResult& refined = refined_;
  refined.Reset();
  refined.pair_count = static_cast<int>(pts.size());
  float sum_quality = 0, sum_distance = 0;
  size_t k = 0;
  for (int i = 0; i < nq; ++i) {
    if (partner_[i] < 0) continue;
    sum_quality += static_cast<float>(QualitySum(src[i], ref[partner_[i]])) * 0.005f;
    sum_distance += limit2 == 0 ? 1.0f : static_cast<float>(std::clamp(1.0 - residual2_[k] / limit2, 0.0, 1.0));
    ++k;
  }
  const float n = static_cast<float>(refined.pair_count);
  refined.residual_quality = sum_quality / n;
  refined.residual_distance = sum_distance / n;
  if (ScoreBound(nq, nr, refined) <= result->score) return 0;

  // The frame's form of the same turn: about the query frame's centre,
  // then the offset of the reference frame.
  moved_ = src;
  RotateMinutiaList(&moved_, static_cast<float>(turn.degrees), frames.wq, frames.hq);
  double sum_dx = 0, sum_dy = 0;
  for (int i = 0; i < nq; ++i) {
    if (partner_[i] < 0) continue;
    const MinutiaRecord& r = ref[partner_[i]];
    sum_dx += moved_[i].XPos - r.XPos;
    sum_dy += moved_[i].YPos - r.YPos;
  }
  refined.dx = static_cast<int>(std::lround(sum_dx / n));
  refined.dy = static_cast<int>(std::lround(sum_dy / n));
  refined.rotation = RoundTrialAngle(static_cast<float>(turn.degrees));
  if (const int rc = Score(moved_, ref, frames, &refined); rc != 0) return rc;
  if (refined.score <= result->score) return 0;

  result->score = refined.score;
  result->residual_quality = refined.residual_quality;
  result->residual_distance = refined.residual_distance;
  result->pair_count = refined.pair_count;
  result->dx = refined.dx;
  result->dy = refined.dy;
  result->rotation = refined.rotation;
  result->query_count = refined.query_count;
  result->reference_count = refined.reference_count;
  result->query_overlap = refined.query_overlap;
  result->reference_overlap = refined.reference_overlap;
  result->pairs.Clear();
  std::vector<int>& qi = marked_query_;
  std::vector<int>& ri = marked_reference_;
  qi.clear();
  ri.clear();
  for (int i = 0; i < nq; ++i) {
    if (partner_[i] < 0) continue;
    result->pairs.Append(src[i], ref[partner_[i]]);
    qi.push_back(i);
    ri.push_back(partner_[i]);
  }
  if (result->score >= *best_of_comparison) {
    MarkMatchedMinutiae(source, reference, qi, ri);
    *best_of_comparison = result->score;
  }
  return 0;
}

// Skin stretches as it is pressed down: away from where the fit holds
// best, true partners lie a few pixels off the one turn and shift, and
// their directions turn with the skin, while the paired minutiae around
// them show the same offset. A minutia the refit left alone takes the
// offset of its paired neighbours (weighted by nearness) and pairs with
// the nearest free partner within the radius and the angle tolerance of
// that, and within twice the radius of the fit's own place. On unrelated
// prints the few chance pairs point every way, so this adds little there.
bool MinutiaPairing::PairByNeighbours(const std::vector<MinutiaRecord>& src, const std::vector<MinutiaRecord>& ref,
                                      const Turn& turn) {
  const int nq = static_cast<int>(src.size());
  const double radius = params_.MaxRad;
  const double limit2 = radius * radius;
  const double max_angle = params_.MaxWinkelDiff;
  offsets_.resize(static_cast<size_t>(nq));
  paired_.clear();
  for (int i = 0; i < nq; ++i) {
    Offset& o = offsets_[i];
    o.x = turn.cs * src[i].XPos - turn.sn * src[i].YPos + turn.tx;
    o.y = turn.sn * src[i].XPos + turn.cs * src[i].YPos + turn.ty;
    o.dx = o.dy = o.da = 0;
    if (partner_[i] < 0) continue;
    const MinutiaRecord& r = ref[partner_[i]];
    o.dx = r.XPos - o.x;
    o.dy = r.YPos - o.y;
    o.da = WrapDegrees(r.Angle - (src[i].Angle + turn.degrees));
    paired_.push_back(i);
  }
  if (static_cast<int>(paired_.size()) < kMinNeighbours) return false;
  near_.clear();
  for (int i = 0; i < nq; ++i) {
    if (partner_[i] >= 0) continue;
    const Offset& o = offsets_[i];
    double sw = 0, sx = 0, sy = 0, sa = 0;
    int neighbours = 0;
    for (int k : paired_) {
      const Offset& n = offsets_[k];
      const double ex = n.x - o.x, ey = n.y - o.y;
      const double d2 = ex * ex + ey * ey;
      if (d2 > kNeighbourReach * kNeighbourReach) continue;
      const double w = 1.0 / (std::sqrt(d2) + kNeighbourWeightOffset);
      sw += w, sx += w * n.dx, sy += w * n.dy, sa += w * n.da;
      ++neighbours;
    }
    if (neighbours < kMinNeighbours) continue;
    const double x = o.x + sx / sw, y = o.y + sy / sw;
    const double a = src[i].Angle + turn.degrees + sa / sw;
    for (auto it = std::lower_bound(xs_.begin(), xs_.end(), x - radius); it != xs_.end() && *it <= x + radius; ++it) {
      const int j = by_x_[static_cast<size_t>(it - xs_.begin())];
      if (taken_[j]) continue;
      const MinutiaRecord& r = ref[j];
      const double ex = x - r.XPos, ey = y - r.YPos;
      const double e2 = ex * ex + ey * ey;
      const double gx = o.x - r.XPos, gy = o.y - r.YPos;
      if (e2 > limit2 || gx * gx + gy * gy > 4 * limit2 || !SameKind(src[i], r)) continue;
      if (std::fabs(WrapDegrees(a - r.Angle)) > max_angle) continue;
      near_.push_back({static_cast<int64_t>(std::llround(e2 * 256)), i, j});
    }
  }
  if (near_.empty()) return false;
  std::sort(near_.begin(), near_.end(), [](const Near& a, const Near& b) {
    return a.d2 != b.d2 ? a.d2 < b.d2 : (a.q != b.q ? a.q < b.q : a.r < b.r);
  });
  bool added = false;
  for (const Near& c : near_) {
    if (partner_[c.q] >= 0 || taken_[c.r]) continue;
    partner_[c.q] = c.r;
    taken_[c.r] = true;
    // The distance term weighs a new pair by its distance from the local
    // estimate; the rigid pairs keep their offset from the fit.
    offsets_[c.q].dx = std::sqrt(static_cast<double>(c.d2) / 256);
    offsets_[c.q].dy = 0;
    added = true;
  }
  return added;
}

void MinutiaPairing::WriteListing(const std::vector<MinutiaRecord>& turned, const std::vector<MinutiaRecord>& source,
                                  const std::vector<MinutiaRecord>& reference, float angle, int pair_count) const {
  std::vector<ProtocolPair> listed;
  std::vector<bool> query_paired(turned.size()), reference_paired(reference.size());
  const Candidate& seed = candidates_[seed_];
  for (int p : pairs_) {
    const Candidate& c = candidates_[p];
    query_paired[c.q] = true;
    reference_paired[c.r] = true;
    listed.push_back({&turned[c.q], &source[c.q], &reference[c.r], std::sqrt(static_cast<double>(Displacement(c, seed))),
                      c.quality_term, c.distance_term});
  }
  std::vector<ProtocolUnpaired> query_left;
  for (size_t i = 0; i < turned.size(); ++i)
    if (!query_paired[i]) query_left.push_back({&turned[i], &source[i]});
  std::vector<const MinutiaRecord*> reference_left;
  for (size_t j = 0; j < reference.size(); ++j)
    if (!reference_paired[j]) reference_left.push_back(&reference[j]);
  WriteProtocolListing(params_.protocol_file, angle, pair_count, listed, query_left, reference_left);
}

}  // namespace brel
