// Small value types and containers for ridge tracing and display: points,
// border-aware points, polylines that approximate a traced ridge, a point
// map that labels connected regions, markers, turning angles.
#ifndef BREL_RECORDS_GEOMETRY_H_
#define BREL_RECORDS_GEOMETRY_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brel/records/fingerprint_object.h"

namespace brel {

class GrayImage;
class Polyline;

// Drawing in picture coordinates.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
};

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  // Row first, then column.
  bool operator<(const Point& o) const { return y != o.y ? y < o.y : x < o.x; }
  bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

struct BoundedPoint : Point {
  BoundedPoint() = default;
  BoundedPoint(Point p, int width, int height, int margin);
  bool near_border = false;
  // Filled by the ridge tracing for the end points of a fragment.
  int32_t angle = 0;
  int32_t node_num = 0;
  Polyline* owner = nullptr;
};

class Polyline {
 public:
  // The first and last ridge point, then the vertices the recursive split
  // adds between them.
  void Build(const std::vector<Point>& ridge, int step, int width, int height, int margin);
  BoundedPoint* First();
  BoundedPoint* Last();
  // The next vertex of the walk First or Last started; 3063 at its end.
  BoundedPoint* Next(int* status);
  void Append(const BoundedPoint& vertex);
  int Count() const { return static_cast<int>(vertices_.size()); }
  const std::list<BoundedPoint>& vertices() const { return vertices_; }
  std::list<BoundedPoint>& vertices() { return vertices_; }
  void* owner = nullptr;

 private:
  std::list<BoundedPoint> vertices_;
  std::list<BoundedPoint>::iterator forward_;
  std::list<BoundedPoint>::reverse_iterator backward_;
  bool walking_ = false;
  bool backwards_ = false;
};

class PointMap : public FingerprintObject {
 public:
  PointMap() = default;
  PointMap(const PointMap&) = delete;
  PointMap& operator=(const PointMap&) = delete;

  void AddItem(std::unique_ptr<Polyline> item);
  Polyline* FirstItem(int* status);
  Polyline* NextItem(int* status);
  int ItemCount() const { return static_cast<int>(items_.size()); }

  void InsertScored(int32_t score, BoundedPoint* item);
  BoundedPoint* FirstByKey(int32_t score, int* status);
  BoundedPoint* NextByKey(int* status);

  // Adds the point with *label; a present point answers its label instead.
  void Insert(Point p, int32_t* label);
  // The point's label, or -1.
  int32_t LabelOf(Point p) const;
  // A point without a label gets the next label and its region is filled.
  int32_t LabelRegion(Point p, const GrayImage& picture);
  int32_t label_counter() const { return label_counter_; }

 private:
  void Fill(Point start, int32_t label, const GrayImage& picture);

  std::vector<std::unique_ptr<Polyline>> items_;
  size_t item_cursor_ = 0;
  bool item_walk_ = false;
  std::map<Point, int32_t> labels_;
  std::multimap<int32_t, BoundedPoint*> scored_;
  std::multimap<int32_t, BoundedPoint*>::iterator key_cursor_;
  bool key_walk_ = false;
  int32_t label_counter_ = -1;
};

// Shapes: 0 square, 1 plus, 2 diagonal cross, 3 diamond.
void DrawMarker(Canvas& canvas, Point p, int shape, int size);
// Whole degrees 0..359 from p0->p1 to p0->p2.
int TurnAngle(Point p0, Point p1, Point p2);
// Into (-180, 180].
double NormaliseAngle(double degrees);

// Remembers the working directory and goes back to it on Restore. Our own
// code joins paths to a base folder instead of changing directory.
class WorkingDirectoryGuard {
 public:
  explicit WorkingDirectoryGuard(bool active);  // 3003
  int Restore();                                // 3004
 private:
  bool active_;
  std::string saved_;
};
int ReadWorkingDirectory(std::string* out);
int ChangeWorkingDirectory(const std::string& dir);

}  // namespace brel

#endif  // BREL_RECORDS_GEOMETRY_H_
