// The "rst" record: the traced ridge (R) and valley (V) fragments of one
// picture. The ridge tracing fills it; minutia extraction reads it.
//
// Stored form (record language): every fragment is one Frag element with
// its two end points and the polyline's middle vertices.
//
//   Record rst { Record Point { Type Integer X  Type Integer Y }
//   Record EndPoint { Type Integer X  Type Integer Y  Type Integer Angle
//   Type Integer NodeNum  Type Integer IsInFrame }
//   Record Frag { EndPoint Start  Multiplet Point Middle  EndPoint Stop }
//   Record RidgesSet { Multiplet Frag R  Multiplet Frag V }
//   RecordData RidgesSet - { } }
//
// (one line in the code, see kSchema).
#ifndef BREL_RECORDS_RIDGES_SET_H_
#define BREL_RECORDS_RIDGES_SET_H_

#include <memory>
#include <string>
#include <vector>

#include "brel/records/geometry.h"
#include "brel/records/schema_record.h"

namespace brel {

class RidgesSetRecord : public SchemaRecord<RidgesSetRecord> {
 public:
  static constexpr const char* kSchema =
      "Record rst { Record Point { Type Integer X  Type Integer Y } Record EndPoint { Type Integer X  "
      "Type Integer Y  Type Integer Angle  Type Integer NodeNum  Type Integer IsInFrame } Record Frag { "
      "EndPoint Start  Multiplet Point Middle  EndPoint Stop } Record RidgesSet { Multiplet Frag R  "
      "Multiplet Frag V } RecordData RidgesSet - { } }";

  RidgesSetRecord();
  // Empties both lists.
  void Reset() override;
  RidgesSetRecord* CastToRidgesSetRecord() override { return this; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;

  PointMap& ridges() { return *r_; }
  PointMap& valleys() { return *v_; }

 private:
  // Which end point or vertex the member values X, Y, ... go to or come from.
  struct Cursor {
    const Polyline* fragment = nullptr;
    const BoundedPoint* end = nullptr;
    const BoundedPoint* point = nullptr;
    bool at_end = false;
  };
  // What import has read of the current Frag element so far.
  struct Pending {
    BoundedPoint start;
    BoundedPoint stop;
    std::vector<Point> middle;
    Point point;
    BoundedPoint* end = nullptr;
    bool at_end = false;
  };

  void ExportFragments(PointMap& list, rl::MultipletData& out, const std::string& instance);
  void ImportFragments(PointMap& list, rl::MultipletData& in, const std::string& instance);
  void AddPending(PointMap& list);

  std::unique_ptr<PointMap> r_;
  std::unique_ptr<PointMap> v_;
  Cursor cursor_;
  Pending pending_;
};

}  // namespace brel

#endif  // BREL_RECORDS_RIDGES_SET_H_
