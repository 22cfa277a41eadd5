#include "brel/matching/frame_overlap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace brel {

namespace {

constexpr double kDegToRad = 0.017453292519944444;

// Cross products of integer points are integers; the band keeps the rule
// the same should a coordinate ever arrive as a rounded double.
int SignOf(double a) { return a > 0.5 ? 1 : (a < -0.5 ? -1 : 0); }

double Cross(PolyPoint a, PolyPoint b, PolyPoint c) {
  return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
         (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y);
}

int AreaSign(PolyPoint a, PolyPoint b, PolyPoint c) { return SignOf(Cross(a, b, c)); }

bool Collinear(PolyPoint a, PolyPoint b, PolyPoint c) { return AreaSign(a, b, c) == 0; }

// c lies on the closed segment ab.
bool Between(PolyPoint a, PolyPoint b, PolyPoint c) {
  if (!Collinear(a, b, c)) return false;
  if (a.x != b.x) return (a.x <= c.x && c.x <= b.x) || (a.x >= c.x && c.x >= b.x);
  return (a.y <= c.y && c.y <= b.y) || (a.y >= c.y && c.y >= b.y);
}

char ParallelSegments(PolyPoint a, PolyPoint b, PolyPoint c, PolyPoint d, PolyPoint* s, PolyPoint* t) {
  if (!Collinear(a, b, c)) return '0';
  const bool abc = Between(a, b, c), abd = Between(a, b, d);
  const bool cda = Between(c, d, a), cdb = Between(c, d, b);
  if (abc && abd) return *s = c, *t = d, 'e';
  if (cda && cdb) return *s = a, *t = b, 'e';
  if (abc && cdb) return *s = c, *t = b, 'e';
  if (abc && cda) return *s = c, *t = a, 'e';
  if (abd && cdb) return *s = d, *t = b, 'e';
  if (abd && cda) return *s = d, *t = a, 'e';
  return '0';
}

class PolygonBuilder {
 public:
  void Add(double x, double y) {
    const PolyPoint p{RoundHalfAway(x), RoundHalfAway(y)};
    if (!points_.empty() && points_.back() == p) return;
    points_.push_back(p);
  }
  void Add(PolyPoint p) { Add(p.x, p.y); }
  std::vector<PolyPoint>& points() { return points_; }

 private:
  static int RoundHalfAway(double v) { return static_cast<int>(v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5)); }
  std::vector<PolyPoint> points_;
};

enum class Inside { kUnknown, kP, kQ };

std::vector<PolyPoint> Closed(std::vector<PolyPoint> open) {
  if (!open.empty()) open.push_back(open.front());
  return open;
}

// Every vertex of inner is inside or on outer (outer convex, open list).
bool ContainedIn(const std::vector<PolyPoint>& inner, const std::vector<PolyPoint>& outer) {
  const std::vector<PolyPoint> ring = Closed(outer);
  for (const PolyPoint& v : inner)
    if (LocatePoint(v, ring) == 'o') return false;
  return !inner.empty();
}

}  // namespace

char IntersectSegments(PolyPoint a, PolyPoint b, PolyPoint c, PolyPoint d, double* px, double* py,
                       PolyPoint* shared_a, PolyPoint* shared_b) {
  const double denom = static_cast<double>(a.x) * (d.y - c.y) + static_cast<double>(b.x) * (c.y - d.y) +
                       static_cast<double>(d.x) * (b.y - a.y) + static_cast<double>(c.x) * (a.y - b.y);
  if (SignOf(denom) == 0) return ParallelSegments(a, b, c, d, shared_a, shared_b);
  char code = '?';
  double num = static_cast<double>(a.x) * (d.y - c.y) + static_cast<double>(c.x) * (a.y - d.y) +
               static_cast<double>(d.x) * (c.y - a.y);
  if (num == 0.0 || num == denom) code = 'v';
  const double s = num / denom;
  num = -(static_cast<double>(a.x) * (c.y - b.y) + static_cast<double>(b.x) * (a.y - c.y) +
          static_cast<double>(c.x) * (b.y - a.y));
  if (num == 0.0 || num == denom) code = 'v';
  const double t = num / denom;
  if (s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0)
    code = '1';
  else if (s < 0.0 || s > 1.0 || t < 0.0 || t > 1.0)
    code = '0';
  *px = a.x + s * (b.x - a.x);
  *py = a.y + s * (b.y - a.y);
  return code;
}

char LocatePoint(PolyPoint p, const std::vector<PolyPoint>& polygon) {
  const int n = static_cast<int>(polygon.size());
  if (n == 0) return 'o';
  for (const PolyPoint& v : polygon)
    if (v == p) return 'v';
  // The crossing's x is num / den; only its sign matters, and that comes
  // exactly from the signs of two integers.
  int right = 0, left = 0;
  for (int i = 0; i < n; ++i) {
    const int j = i == 0 ? n - 1 : i - 1;
    const int64_t xi = static_cast<int64_t>(polygon[i].x) - p.x, yi = static_cast<int64_t>(polygon[i].y) - p.y;
    const int64_t xj = static_cast<int64_t>(polygon[j].x) - p.x, yj = static_cast<int64_t>(polygon[j].y) - p.y;
    const bool straddles_up = (yi > 0) != (yj > 0);
    const bool straddles_down = (yi < 0) != (yj < 0);
    if (!straddles_up && !straddles_down) continue;
    const int64_t num = xi * yj - xj * yi;
    const int64_t den = yj - yi;
    const bool positive = num != 0 && ((num > 0) == (den > 0));
    const bool negative = num != 0 && ((num > 0) != (den > 0));
    if (straddles_up && positive) ++right;
    if (straddles_down && negative) ++left;
  }
  if ((right % 2) != (left % 2)) return 'e';
  return (right % 2) == 1 ? 'i' : 'o';
}

void RotatePolygon(std::vector<PolyPoint>* points, float angle, int w, int h) {
  const double rad = angle * kDegToRad;
  const float sn = static_cast<float>(std::sin(rad));
  const float cs = static_cast<float>(std::cos(rad));
  const int cx = w / 2, cy = h / 2;
  for (PolyPoint& p : *points) {
    const int dx = p.x - cx, dy = p.y - cy;
    const double nx = dx * static_cast<double>(cs) - dy * static_cast<double>(sn) + cx;
    const double ny = dy * static_cast<double>(cs) + dx * static_cast<double>(sn) + cy;
    p.x = static_cast<int>(std::trunc(nx));
    p.y = static_cast<int>(std::trunc(ny));
  }
}

std::vector<PolyPoint> IntersectConvexPolygons(const std::vector<PolyPoint>& p, const std::vector<PolyPoint>& q) {
  const int n = static_cast<int>(p.size());
  const int m = static_cast<int>(q.size());
  if (n < 3 || m < 3) return {};
  PolygonBuilder out;
  int a = 0, b = 0, aa = 0, ba = 0;
  Inside inflag = Inside::kUnknown;
  bool first = true;
  double first_x = 0, first_y = 0;
  const auto advance = [&out](int* index, int* counter, int count, bool inside, PolyPoint v) {
    if (inside) out.Add(v);
    ++*counter;
    *index = (*index + 1) % count;
  };
  // Each step advances one of the two counters, so the loop ends within
  // 2n + 2m steps and the output holds at most that many points.
  do {
    const int a1 = (a + n - 1) % n;
    const int b1 = (b + m - 1) % m;
    const PolyPoint av{p[a].x - p[a1].x, p[a].y - p[a1].y};
    const PolyPoint bv{q[b].x - q[b1].x, q[b].y - q[b1].y};
    const int cross = AreaSign({0, 0}, av, bv);
    const int a_hb = AreaSign(q[b1], q[b], p[a]);
    const int b_ha = AreaSign(p[a1], p[a], q[b]);
    double ix = 0, iy = 0;
    PolyPoint s{}, t{};
    const char code = IntersectSegments(p[a1], p[a], q[b1], q[b], &ix, &iy, &s, &t);
    if (code == '1' || code == 'v') {
      if (inflag == Inside::kUnknown && first) {
        aa = ba = 0;
        first = false;
        first_x = ix, first_y = iy;
      }
      out.Add(ix, iy);
      if (a_hb > 0)
        inflag = Inside::kP;
      else if (b_ha > 0)
        inflag = Inside::kQ;
    }
    if (code == 'e' && (static_cast<double>(av.x) * bv.x + static_cast<double>(av.y) * bv.y) < 0) {
      out.Add(s);
      out.Add(t);
      return out.points();
    }
    if (cross == 0 && a_hb < 0 && b_ha < 0) return {};  // parallel and apart
    if (cross == 0 && a_hb == 0 && b_ha == 0) {
      if (inflag == Inside::kP)
        advance(&b, &ba, m, inflag == Inside::kQ, q[b]);
      else
        advance(&a, &aa, n, inflag == Inside::kP, p[a]);
    } else if (cross >= 0) {
      if (b_ha > 0)
        advance(&a, &aa, n, inflag == Inside::kP, p[a]);
      else
        advance(&b, &ba, m, inflag == Inside::kQ, q[b]);
    } else {
      if (a_hb > 0)
        advance(&b, &ba, m, inflag == Inside::kQ, q[b]);
      else
        advance(&a, &aa, n, inflag == Inside::kP, p[a]);
    }
  } while ((aa < n || ba < m) && aa < 2 * n && ba < 2 * m);
  if (!first) {
    out.Add(first_x, first_y);
    // A closing point equal to the last one was skipped: close explicitly.
    if (out.points().size() > 1 && !(out.points().back() == out.points().front()))
      out.points().push_back(out.points().front());
    return out.points();
  }
  // The boundaries never crossed: either one polygon holds the other or
  // they are apart.
  if (ContainedIn(p, q)) return Closed(p);
  if (ContainedIn(q, p)) return Closed(q);
  return {};
}

int PolygonArea(const std::vector<PolyPoint>& closed) {
  const int k = static_cast<int>(closed.size());
  if (k < 2) return 0;
  int64_t sx = 0, sy = 0;
  for (int i = 0; i < k - 1; ++i) sx += closed[i].x, sy += closed[i].y;
  const int64_t cx = sx / (k - 1), cy = sy / (k - 1);
  int64_t area = 0;
  for (int i = 0; i < k - 1; ++i) {
    const double tri = static_cast<double>((cy - closed[i].y) * (closed[i + 1].x - closed[i].x) -
                                           (closed[i + 1].y - closed[i].y) * (cx - closed[i].x));
    area += static_cast<int64_t>(std::trunc(std::fabs(tri) * 0.5 + 0.5));
  }
  return static_cast<int>(area);
}

namespace {

// The number of corners of a polygon given closed (first point repeated)
// or open.
size_t Corners(const std::vector<PolyPoint>& polygon) {
  size_t m = polygon.size();
  if (m > 1 && polygon.front() == polygon.back()) --m;
  return m;
}

int Sign64(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The orientation (1 or -1) of a polygon whose every corner turns the same
// way, none straight, and that goes round once (its edges' x and y
// directions change twice each along the ring); 0 for any other polygon.
int StrictlyConvex(const std::vector<PolyPoint>& polygon) {
  const size_t m = Corners(polygon);
  if (m < 3) return 0;
  const auto edge = [&](size_t i) {
    const PolyPoint& a = polygon[i % m];
    const PolyPoint& b = polygon[(i + 1) % m];
    return std::pair<int64_t, int64_t>{static_cast<int64_t>(b.x) - a.x, static_cast<int64_t>(b.y) - a.y};
  };
  int turn = 0;
  int x_changes = 0, y_changes = 0, first_x = 0, first_y = 0, last_x = 0, last_y = 0;
  const auto note = [](int sign, int* first, int* last, int* changes) {
    if (sign == 0) return;
    if (*first == 0) *first = sign;
    if (*last != 0 && sign != *last) ++*changes;
    *last = sign;
  };
  for (size_t i = 0; i < m; ++i) {
    const auto [ax, ay] = edge(i);
    const auto [bx, by] = edge(i + 1);
    const int sign = Sign64(ax * by - ay * bx);
    if (sign == 0 || (turn != 0 && sign != turn)) return 0;
    turn = sign;
    note(Sign64(ax), &first_x, &last_x, &x_changes);
    note(Sign64(ay), &first_y, &last_y, &y_changes);
  }
  x_changes += first_x != last_x;
  y_changes += first_y != last_y;
  return x_changes <= 2 && y_changes <= 2 ? turn : 0;
}

}  // namespace

int CountMinutiaeInside(const std::vector<MinutiaRecord>& minutiae, std::vector<PolyPoint>* polygon, int ox, int oy) {
  for (PolyPoint& p : *polygon) p.x -= ox, p.y -= oy;
  if (polygon->empty()) return 0;
  // Points beyond the polygon's bounding box are outside without a test.
  int x0 = polygon->front().x, x1 = x0, y0 = polygon->front().y, y1 = y0;
  for (const PolyPoint& p : *polygon) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  // A convex polygon (the common area of two frames nearly always is one)
  // holds a point, edges included, when the point lies on the inner side
  // of every edge or on it: the same answer as the crossing count, with
  // one product per edge.
  const std::vector<PolyPoint>& ring = *polygon;
  const int turn = StrictlyConvex(ring);
  const size_t corners = Corners(ring);
  int count = 0;
  for (const MinutiaRecord& m : minutiae) {
    if (m.XPos < x0 || m.XPos > x1 || m.YPos < y0 || m.YPos > y1) continue;
    if (turn == 0) {
      if (LocatePoint({m.XPos, m.YPos}, ring) != 'o') ++count;
      continue;
    }
    bool inside = true;
    for (size_t i = 0; i < corners && inside; ++i) {
      const PolyPoint& a = ring[i];
      const PolyPoint& b = ring[i + 1 < corners ? i + 1 : 0];
      const int64_t ex = static_cast<int64_t>(b.x) - a.x, ey = static_cast<int64_t>(b.y) - a.y;
      const int64_t px = static_cast<int64_t>(m.XPos) - a.x, py = static_cast<int64_t>(m.YPos) - a.y;
      inside = (ex * py - ey * px) * turn >= 0;
    }
    count += inside;
  }
  return count;
}

FrameOverlap ComputeFrameOverlap(int rotation, int dx, int dy, const std::vector<MinutiaRecord>& turned_query,
                                 const std::vector<MinutiaRecord>& reference, int wq, int hq, int wr, int hr) {
  FrameOverlap o;
  if (wq <= 0 || hq <= 0 || wr <= 0 || hr <= 0) return o;
  std::vector<PolyPoint> query{{0, 0}, {wq, 0}, {wq, hq}, {0, hq}};
  RotatePolygon(&query, static_cast<float>(rotation), wq, hq);
  const std::vector<PolyPoint> ref{{dx, dy}, {dx + wr, dy}, {dx + wr, dy + hr}, {dx, dy + hr}};
  std::vector<PolyPoint> common = IntersectConvexPolygons(query, ref);
  const double area = PolygonArea(common);
  // The triangles' areas are rounded one by one, so their sum can pass a
  // frame's own area by a little: a share stays within 100 %.
  o.query_percent = std::min(100, static_cast<int>(std::trunc(area / (static_cast<double>(wq) * hq) * 100.0 + 0.5)));
  o.reference_percent = std::min(100, static_cast<int>(std::trunc(area / (static_cast<double>(wr) * hr) * 100.0 + 0.5)));
  if (common.empty()) return o;
  o.query_inside = CountMinutiaeInside(turned_query, &common, 0, 0);
  o.reference_inside = CountMinutiaeInside(reference, &common, dx, dy);
  return o;
}

}  // namespace brel
