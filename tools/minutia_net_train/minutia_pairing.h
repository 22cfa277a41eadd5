// Rigid alignment of two minutia sets and the pairs it gives: the tool's
// labelling rule ("seen in k other impressions") and its own small
// matcher for the error-rate figures.
#ifndef TOOLS_MINUTIA_NET_TRAIN_MINUTIA_PAIRING_H_
#define TOOLS_MINUTIA_NET_TRAIN_MINUTIA_PAIRING_H_

#include <vector>

namespace minutia_net_train {

struct Point {
  double x = 0, y = 0;
  double angle = 0;  // degrees
  int type = 0;
};

// Maps a point of set A into set B's frame: rotation by `rotation` degrees
// (the sign of the angles' frame), then the shift.
struct Transform {
  double rotation = 0;  // degrees
  double dx = 0, dy = 0;
  int angle_sign = 1;  // +1 when positions turn the way angles count, else -1
  Point Apply(const Point& p) const;
};

struct PairingRules {
  double distance = 12.0;  // px
  double angle = 30.0;     // degrees
  double max_rotation = 45.0;
};

// The transform with the most pairs; `pairs` gets their count.
Transform Align(const std::vector<Point>& a, const std::vector<Point>& b, const PairingRules& rules, int& pairs);

// Indexes into b paired with each point of a (-1 = none), greedy by distance.
std::vector<int> Pair(const std::vector<Point>& a, const std::vector<Point>& b, const Transform& t,
                      const PairingRules& rules);

// Similarity 0..100 of two sets: pairs^2 / (|a| |b|) in percent.
double MatchScore(const std::vector<Point>& a, const std::vector<Point>& b, const PairingRules& rules);

double AngleDiff(double a, double b);  // 0..180

// Equal error rate (percent) of genuine and impostor scores.
double EqualErrorRate(std::vector<double> genuine, std::vector<double> impostor);

}  // namespace minutia_net_train

#endif  // TOOLS_MINUTIA_NET_TRAIN_MINUTIA_PAIRING_H_
