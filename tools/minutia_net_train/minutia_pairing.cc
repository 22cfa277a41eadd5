/*
 * Aligns two minutia sets by voting over rotation and shift bins, refines the best bins by the
 * mean offset of their pairs, and pairs or scores the sets under the result. Pair is the core
 * step: Align calls it to refine and to count pairs, MatchScore turns Align's pair count into a
 * similarity, and EqualErrorRate turns lists of such similarities into a percentage. AngleDiff
 * folds every angle comparison into 0..180 degrees.
 */
#include "tools/minutia_net_train/minutia_pairing.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace minutia_net_train {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Vote bins: 6 degrees of rotation and 10 px of shift.
constexpr double kRotationBin = 6.0;
constexpr double kShiftBin = 10.0;
}  // namespace

// Example: 350 and 10 give 340 after the fmod, folded to 20.
double AngleDiff(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

Point Transform::Apply(const Point& p) const {
  // Positions are in picture rows (y down); angle_sign says which way the
  // minutiae's angles count in that frame.
  const double r = angle_sign * rotation * kPi / 180.0;
  const double c = std::cos(r), s = std::sin(r);
  Point q = p;
  q.x = c * p.x - s * p.y + dx;
  q.y = s * p.x + c * p.y + dy;
  q.angle = p.angle + rotation;
  return q;
}

// Gathers every pair within the distance and angle limits, sorts by distance (ties by index of a,
// then of b), and assigns greedily so that each point of a and of b is used at most once.
std::vector<int> Pair(const std::vector<Point>& a, const std::vector<Point>& b, const Transform& t,
                      const PairingRules& rules) {
  std::vector<std::tuple<double, int, int>> close;
  for (int i = 0; i < static_cast<int>(a.size()); ++i) {
    const Point p = t.Apply(a[i]);
    for (int j = 0; j < static_cast<int>(b.size()); ++j) {
      const double d = std::hypot(p.x - b[j].x, p.y - b[j].y);
      if (d <= rules.distance && AngleDiff(p.angle, b[j].angle) <= rules.angle) close.emplace_back(d, i, j);
    }
  }
  std::sort(close.begin(), close.end());
  std::vector<int> match(a.size(), -1);
  std::vector<bool> used(b.size(), false);
  for (auto [d, i, j] : close) {
    if (match[i] >= 0 || used[j]) continue;
    match[i] = j;
    used[j] = true;
  }
  return match;
}

// Each pair within max_rotation votes for a bin of rotation and shift, once per angle sign; the
// six best bins of each sign are refined, and the one pairing the most points wins. If nothing
// pairs, pairs stays 0 and the identity transform is returned.
Transform Align(const std::vector<Point>& a, const std::vector<Point>& b, const PairingRules& rules, int& pairs) {
  Transform best;
  pairs = 0;
  for (int sign : {1, -1}) {
    std::map<std::tuple<int, int, int>, int> votes;
    for (const Point& p : a) {
      for (const Point& q : b) {
        // Wraps into -180..180: 10 minus 350 gives -340, which becomes 20.
        double rot = q.angle - p.angle;
        while (rot > 180) rot -= 360;
        while (rot < -180) rot += 360;
        if (std::fabs(rot) > rules.max_rotation) continue;
        // With zero shift, m is p only rotated, so the shift voted for is what still separates it
        // from q.
        Transform t{rot, 0, 0, sign};
        const Point m = t.Apply(p);
        // A rotation of 20 falls in bin round(3.33) = 3; a shift of 23 px falls in bin 2.
        const int rb = static_cast<int>(std::lround(rot / kRotationBin));
        const int xb = static_cast<int>(std::lround((q.x - m.x) / kShiftBin));
        const int yb = static_cast<int>(std::lround((q.y - m.y) / kShiftBin));
        ++votes[{rb, xb, yb}];
      }
    }
    std::vector<std::pair<int, std::tuple<int, int, int>>> ranked;
    for (const auto& [k, v] : votes) ranked.emplace_back(v, k);
    std::partial_sort(ranked.begin(), ranked.begin() + std::min<size_t>(6, ranked.size()), ranked.end(),
                      [](const auto& l, const auto& r) { return l.first > r.first; });
    for (size_t i = 0; i < std::min<size_t>(6, ranked.size()); ++i) {
      auto [rb, xb, yb] = ranked[i].second;
      // Refine: the mean shift of the pairs the bin's transform gives.
      Transform t{rb * kRotationBin, xb * kShiftBin, yb * kShiftBin, sign};
      for (int pass = 0; pass < 2; ++pass) {
        const std::vector<int> m = Pair(a, b, t, rules);
        double sx = 0, sy = 0;
        int n = 0;
        for (size_t k = 0; k < a.size(); ++k) {
          if (m[k] < 0) continue;
          const Point p = t.Apply(a[k]);
          sx += b[m[k]].x - p.x;
          sy += b[m[k]].y - p.y;
          ++n;
        }
        if (n > 0) {
          t.dx += sx / n;
          t.dy += sy / n;
        }
      }
      const std::vector<int> m = Pair(a, b, t, rules);
      const int n = static_cast<int>(std::count_if(m.begin(), m.end(), [](int j) { return j >= 0; }));
      // Strict comparison keeps the earlier candidate on ties.
      if (n > pairs) {
        pairs = n;
        best = t;
      }
    }
  }
  return best;
}

double MatchScore(const std::vector<Point>& a, const std::vector<Point>& b, const PairingRules& rules) {
  if (a.empty() || b.empty()) return 0.0;
  int pairs = 0;
  Align(a, b, rules, pairs);
  // Example: 10 pairs between sets of 20 and 25 points give 100 × 100 / 500 = 20.
  return 100.0 * pairs * pairs / (static_cast<double>(a.size()) * b.size());
}

// Tries every observed score as threshold and keeps the one where the false rejection and false
// acceptance rates are closest, returning their mean. Example: genuine {50, 60}, impostor {10,
// 55}: at 55 both rates are 50 %, so the result is 50. Either list empty gives 0.
double EqualErrorRate(std::vector<double> genuine, std::vector<double> impostor) {
  if (genuine.empty() || impostor.empty()) return 0.0;
  std::vector<double> thresholds = genuine;
  thresholds.insert(thresholds.end(), impostor.begin(), impostor.end());
  std::sort(thresholds.begin(), thresholds.end());
  double best = 100.0, best_gap = 1e9;
  for (double t : thresholds) {
    // accept when score >= t
    const double frr = 100.0 * std::count_if(genuine.begin(), genuine.end(), [t](double s) { return s < t; }) /
                       genuine.size();
    const double far = 100.0 * std::count_if(impostor.begin(), impostor.end(), [t](double s) { return s >= t; }) /
                       impostor.size();
    // Strict comparison keeps the lowest threshold among equal gaps.
    if (std::fabs(frr - far) < best_gap) {
      best_gap = std::fabs(frr - far);
      best = (frr + far) / 2;
    }
  }
  return best;
}

}  // namespace minutia_net_train
