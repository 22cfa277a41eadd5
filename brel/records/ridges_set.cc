/*
 * Writes and reads the ridge and valley fragment lists through the record language, which calls
 * ExportFields or ImportFields once per schema node, including nested calls made from inside
 * WriteValue, AppendElement and the Read calls. Export starts at the record's data node, walks
 * each list, and sets cursor_ to the current fragment and point so that the later X, Y, Angle, ...
 * nodes know where their values come from. Import collects one Frag element at a time in pending_
 * and turns it into a Polyline once the element has been read whole. Start, Middle and Stop nodes
 * always arrive before their leaf members, so cursor_ and pending_ are set up before any value is
 * touched.
 */
#include "brel/records/ridges_set.h"

#include <iterator>

namespace brel {
namespace {

// Member and type names of the stored form, compared byte for byte.
const std::string kRidgesSet = "RidgesSet";
const std::string kR = "R";
const std::string kV = "V";
const std::string kStart = "Start";
const std::string kMiddle = "Middle";
const std::string kStop = "Stop";
const std::string kX = "X";
const std::string kY = "Y";
const std::string kAngle = "Angle";
const std::string kNodeNum = "NodeNum";
const std::string kIsInFrame = "IsInFrame";

// The record's own data node, told apart by its type so that a record
// named like one of the members ("R", "Start", ...) still reads and writes.
bool IsSetNode(rl::Node& node, const std::string& instance) {
  const rl::RecordData* data = node.AsRecordData();
  return data && node.name() == instance && data->type() && data->type()->name() == kRidgesSet;
}

}  // namespace

// Both lists exist from construction on, so ridges() and valleys() can always be dereferenced.
RidgesSetRecord::RidgesSetRecord() : r_(std::make_unique<PointMap>()), v_(std::make_unique<PointMap>()) {
  tag_ = "rst";
  name_ = "";
}

void RidgesSetRecord::Reset() {
  tag_ = "rst";
  r_ = std::make_unique<PointMap>();
  v_ = std::make_unique<PointMap>();
  cursor_ = Cursor();
  pending_ = Pending();
}

void RidgesSetRecord::ExportFragments(PointMap& list, rl::MultipletData& out, const std::string& instance) {
  int status = 0;
  for (Polyline* f = list.FirstItem(&status); f; f = list.NextItem(&status)) {
    // Every traced fragment has its two end points; anything shorter has
    // no stored form.
    if (f->Count() < 2) continue;
    // AppendElement calls back into ExportFields for the Frag's Start, Middle and Stop, and those
    // calls read the fragment from cursor_.
    cursor_.fragment = f;
    out.AppendElement(*this, instance);
  }
  // Clearing the cursor makes leaf nodes met outside a fragment return early at the
  // !cursor_.fragment check.
  cursor_ = Cursor();
}

void RidgesSetRecord::ExportFields(rl::Node& node, const std::string& instance) {
  if (IsSetNode(node, instance)) {
    node.WriteValue(*this, instance);
    return;
  }
  const std::string& n = node.name();
  rl::MultipletData* list = node.AsMultipletData();
  if (list && n == kR) {
    ExportFragments(*r_, *list, instance);
  } else if (list && n == kV) {
    ExportFragments(*v_, *list, instance);
  } else if (!cursor_.fragment) {
    return;
  } else if (list && n == kMiddle) {
    const auto& v = cursor_.fragment->vertices();
    cursor_.at_end = false;
    // Middle holds every vertex except the two ends. A 4-vertex fragment writes 2 Point elements,
    // and a 2-vertex one writes none because next(begin) equals prev(end).
    for (auto it = std::next(v.begin()); it != std::prev(v.end()); ++it) {
      cursor_.point = &*it;
      list->AppendElement(*this, instance);
    }
  } else if (node.AsRecordData() && (n == kStart || n == kStop)) {
    // Start maps to the first vertex and Stop to the last. at_end makes the leaf nodes that follow
    // write this end point, including Angle, NodeNum and IsInFrame.
    cursor_.end = n == kStart ? &cursor_.fragment->vertices().front() : &cursor_.fragment->vertices().back();
    cursor_.at_end = true;
    node.WriteValue(*this, instance);
  } else {
    // Middle sets at_end to false, so a Point element's X and Y come from cursor_.point, and it
    // returns before the end-point-only members.
    const BoundedPoint* p = cursor_.at_end ? cursor_.end : cursor_.point;
    if (!p) return;
    if (n == kX) WriteInt(node, p->x);
    if (n == kY) WriteInt(node, p->y);
    if (!cursor_.at_end) return;
    if (n == kAngle) WriteInt(node, p->angle);
    if (n == kNodeNum) WriteInt(node, p->node_num);
    if (n == kIsInFrame) WriteInt(node, p->near_border ? 1 : 0);
  }
}

void RidgesSetRecord::AddPending(PointMap& list) {
  // Middle vertices carry only x and y; their other fields keep their defaults.
  auto fragment = std::make_unique<Polyline>();
  fragment->Append(pending_.start);
  for (const Point& p : pending_.middle) {
    BoundedPoint vertex;
    vertex.x = p.x;
    vertex.y = p.y;
    fragment->Append(vertex);
  }
  fragment->Append(pending_.stop);
  // The end-point pointers are taken after the last Append, once the fragment is complete. owner
  // lets each end point lead back to its fragment.
  BoundedPoint* start = &fragment->vertices().front();
  BoundedPoint* stop = &fragment->vertices().back();
  start->owner = fragment.get();
  stop->owner = fragment.get();
  list.AddItem(std::move(fragment));
  // Keyed by node as the tracing keys them, so a read-back or cloned set
  // yields the same minutiae.
  list.InsertScored(start->node_num, start);
  list.InsertScored(stop->node_num, stop);
}

void RidgesSetRecord::ImportFragments(PointMap& list, rl::MultipletData& in, const std::string& instance) {
  // Pending is cleared before the first element and after each one, so values of one Frag never
  // carry into the next.
  pending_ = Pending();
  // Reading stops at the first status other than kOk. An element whose read fails is never passed
  // to AddPending.
  for (int st = in.ReadFirstElement(*this, instance); st == rl::kOk; st = in.ReadNextElement(*this, instance)) {
    AddPending(list);
    pending_ = Pending();
  }
}

void RidgesSetRecord::ImportFields(rl::Node& node, const std::string& instance) {
  if (IsSetNode(node, instance)) {
    node.ReadValue(*this, instance);
    return;
  }
  const std::string& n = node.name();
  rl::MultipletData* list = node.AsMultipletData();
  if (list && n == kR) {
    ImportFragments(*r_, *list, instance);
  } else if (list && n == kV) {
    ImportFragments(*v_, *list, instance);
  } else if (list && n == kMiddle) {
    // at_end is false here, so each Point's X and Y land in pending_.point, which is pushed and
    // cleared after every element.
    pending_.at_end = false;
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk;
         st = list->ReadNextElement(*this, instance)) {
      pending_.middle.push_back(pending_.point);
      pending_.point = Point();
    }
  } else if (node.AsRecordData() && (n == kStart || n == kStop)) {
    pending_.end = n == kStart ? &pending_.start : &pending_.stop;
    pending_.at_end = true;
    node.ReadValue(*this, instance);
  } else if (pending_.at_end && pending_.end) {
    BoundedPoint& e = *pending_.end;
    if (n == kX) ReadInt(node, &e.x);
    if (n == kY) ReadInt(node, &e.y);
    if (n == kAngle) ReadInt(node, &e.angle);
    if (n == kNodeNum) ReadInt(node, &e.node_num);
    if (n == kIsInFrame) {
      int32_t v = 0;
      ReadInt(node, &v);
      e.near_border = v != 0;
    }
  } else {
    // A Point inside Middle carries only X and Y.
    if (n == kX) ReadInt(node, &pending_.point.x);
    if (n == kY) ReadInt(node, &pending_.point.y);
  }
}

}  // namespace brel
