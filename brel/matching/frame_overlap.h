// Where two image frames overlap once a query print has been turned about
// its frame centre and shifted onto a reference print: the common polygon,
// its area, and which minutiae lie inside it. Integer pixel coordinates.
#ifndef BREL_MATCHING_FRAME_OVERLAP_H_
#define BREL_MATCHING_FRAME_OVERLAP_H_

#include <vector>

#include "brel/records/minutia_list.h"

namespace brel {

struct PolyPoint {
  int x = 0;
  int y = 0;
  bool operator==(const PolyPoint&) const = default;
};

// Segment crossing: '1' proper, 'v' at a vertex, 'e' collinear overlap,
// '0' none. Point in polygon: 'i', 'o', 'v' (a vertex), 'e' (an edge).
char IntersectSegments(PolyPoint a, PolyPoint b, PolyPoint c, PolyPoint d, double* px, double* py,
                       PolyPoint* shared_a, PolyPoint* shared_b);
char LocatePoint(PolyPoint p, const std::vector<PolyPoint>& polygon);

// Turns points about (w / 2, h / 2) by angle degrees, the way a minutia
// list is turned, so frame and minutiae stay in step.
void RotatePolygon(std::vector<PolyPoint>* points, float angle, int w, int h);

// The intersection of two convex polygons given counter-clockwise, closed
// (first point repeated) when not empty. A polygon wholly inside the other
// is the intersection itself.
std::vector<PolyPoint> IntersectConvexPolygons(const std::vector<PolyPoint>& p, const std::vector<PolyPoint>& q);

// Area of a closed polygon as a fan of rounded triangles; 0 below 2 points.
int PolygonArea(const std::vector<PolyPoint>& closed);

// Moves the polygon by (-ox, -oy) in place, then counts the minutiae not
// outside it (edges and vertices count as inside).
int CountMinutiaeInside(const std::vector<MinutiaRecord>& minutiae, std::vector<PolyPoint>* polygon, int ox, int oy);

struct FrameOverlap {
  int query_percent = 0;
  int reference_percent = 0;
  int query_inside = 0;
  int reference_inside = 0;
};

// The query frame (w_q x h_q) turned by rotation degrees about its centre
// against the reference frame shifted by (dx, dy). A frame of size 0
// overlaps nothing.
FrameOverlap ComputeFrameOverlap(int rotation, int dx, int dy, const std::vector<MinutiaRecord>& turned_query,
                                 const std::vector<MinutiaRecord>& reference, int wq, int hq, int wr, int hr);

}  // namespace brel

#endif  // BREL_MATCHING_FRAME_OVERLAP_H_
