/*
 * Tests RidgesSetRecord's stored form end to end. It checks the exact text written by an empty
 * record, then writes a filled sample and reads it back by parsing, by cloning and through a
 * serialized record set, and finally parses hand-written data. Fill builds the lists the way the
 * tracing does. ExpectSame then checks fragment order, every vertex value, end-point ownership,
 * and that each end point can be looked up again by its node.
 */
#include "brel/records/ridges_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brel/records/record_set.h"

namespace brel {
namespace {

// One end point's stored values. node becomes node_num and the key, and in_frame becomes
// near_border.
struct End {
  int x, y, angle, node;
  bool in_frame;
};

// A fragment as its stored form sees it: two end points and the vertices
// between them.
struct Frag {
  End start;
  std::vector<Point> middle;
  End stop;
};

BoundedPoint MakeEnd(const End& e) {
  BoundedPoint p;
  p.x = e.x;
  p.y = e.y;
  p.angle = e.angle;
  p.node_num = e.node;
  p.near_border = e.in_frame;
  return p;
}

// Fills a list the way the ridge tracing does: fragments in order, both end
// points owned by their fragment and keyed by node.
void Fill(PointMap& list, const std::vector<Frag>& frags) {
  for (const Frag& f : frags) {
    auto line = std::make_unique<Polyline>();
    line->Append(MakeEnd(f.start));
    for (Point p : f.middle) {
      BoundedPoint v;
      v.x = p.x;
      v.y = p.y;
      line->Append(v);
    }
    line->Append(MakeEnd(f.stop));
    BoundedPoint* a = &line->vertices().front();
    BoundedPoint* b = &line->vertices().back();
    // Both end points must point back to their fragment, which ExpectSame checks.
    a->owner = b->owner = line.get();
    list.AddItem(std::move(line));
    // The two ridge fragments share node 1, so that key holds two end points.
    list.InsertScored(f.start.node, a);
    list.InsertScored(f.stop.node, b);
  }
}

void ExpectSame(PointMap& got, const std::vector<Frag>& want) {
  // Checking the count first keeps want[i] in range inside the loop.
  ASSERT_EQ(got.ItemCount(), static_cast<int>(want.size()));
  int status = 0;
  size_t i = 0;
  for (Polyline* f = got.FirstItem(&status); f; f = got.NextItem(&status), ++i) {
    SCOPED_TRACE("fragment " + std::to_string(i));
    const Frag& w = want[i];
    // Count includes both ends; the second ridge has 2 middle points and so 4 vertices.
    ASSERT_EQ(f->Count(), static_cast<int>(w.middle.size()) + 2);
    auto it = f->vertices().begin();
    for (const End* e : {&w.start, &w.stop}) {
      const BoundedPoint& p = e == &w.start ? f->vertices().front() : f->vertices().back();
      EXPECT_EQ(p.x, e->x);
      EXPECT_EQ(p.y, e->y);
      EXPECT_EQ(p.angle, e->angle);
      EXPECT_EQ(p.node_num, e->node);
      EXPECT_EQ(p.near_border, e->in_frame);
      EXPECT_EQ(p.owner, f);
    }
    // Steps past the start vertex so that it walks only the middle vertices.
    ++it;
    for (Point m : w.middle) {
      EXPECT_EQ(it->x, m.x);
      EXPECT_EQ(it->y, m.y);
      ++it;
    }
  }
  // Every end point is found again under its node.
  for (const Frag& w : want) {
    for (const End& e : {w.start, w.stop}) {
      bool found = false;
      // The walk stops at the first point of another node. Because a node can hold several points,
      // the match is made by x and y.
      for (BoundedPoint* p = got.FirstByKey(e.node, &status); p && p->node_num == e.node;
           p = got.NextByKey(&status)) {
        found = found || (p->x == e.x && p->y == e.y);
      }
      EXPECT_TRUE(found) << "node " << e.node << " at " << e.x << "," << e.y;
    }
  }
}

// Two ridge fragments meeting at node 1 (one straight, one bent twice), one
// valley fragment near the frame, extreme values included.
const std::vector<Frag> kRidges = {
    {{10, 20, 359, 0, false}, {}, {40, 22, 181, 1, false}},
    {{40, 22, 0, 1, false}, {{50, 30}, {61, 29}}, {70, 5, 90, 2, true}},
};
// Holds negative values, the int32 maximum and a negative angle, so every field must keep its full
// range through the text form.
const std::vector<Frag> kValleys = {
    {{-3, 2147483647, -180, 7, true}, {{0, 0}}, {223, 287, 45, 8, false}},
};

std::unique_ptr<RidgesSetRecord> Sample() {
  auto r = std::make_unique<RidgesSetRecord>();
  Fill(r->ridges(), kRidges);
  Fill(r->valleys(), kValleys);
  // The name is written with the record and checked again after each way back.
  r->set_name("12");
  return r;
}

TEST(RidgesSet, EmptyRecordWritesTheFixedSchema) {
  RidgesSetRecord r;
  EXPECT_EQ(r.tag(), "rst");
  FingerprintObject plain;
  ASSERT_EQ(r.ToRecord(plain), 0);
  // Lines end in CRLF. The two empty multiplets R and V are written as empty braces separated by a
  // semicolon.
  EXPECT_EQ(plain.data().Text(),
            "Record rst\r\n{\r\nRecord Point\r\n{\r\nType Integer X\r\nType Integer Y\r\n}\r\n"
            "Record EndPoint\r\n{\r\nType Integer X\r\nType Integer Y\r\nType Integer Angle\r\n"
            "Type Integer NodeNum\r\nType Integer IsInFrame\r\n}\r\n"
            "Record Frag\r\n{\r\nEndPoint Start\r\nMultiplet Point Middle\r\nEndPoint Stop\r\n}\r\n"
            "Record RidgesSet\r\n{\r\nMultiplet Frag R\r\nMultiplet Frag V\r\n}\r\n"
            "RecordData RidgesSet -\r\n{\r\n{\r\n}\r\n;{\r\n}\r\n}\r\n}\r\n");
}

TEST(RidgesSet, StoredTextCloneAndRecordSetKeepEveryField) {
  auto r = Sample();

  FingerprintObject plain;
  ASSERT_EQ(r->ToRecord(plain), 0);
  RidgesSetRecord back;
  ASSERT_EQ(back.ParseData(plain, nullptr), 0);
  EXPECT_EQ(back.name(), "12");
  ExpectSame(back.ridges(), kRidges);
  ExpectSame(back.valleys(), kValleys);
  // Reading into a filled record replaces its fragments.
  ASSERT_EQ(back.ParseData(plain, nullptr), 0);
  ExpectSame(back.ridges(), kRidges);

  auto clone = r->Clone();
  RidgesSetRecord* c = clone->CastToRidgesSetRecord();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->tag(), "rst");
  EXPECT_EQ(c->name(), "12");
  ExpectSame(c->ridges(), kRidges);
  ExpectSame(c->valleys(), kValleys);

  // Through a user's record set, where the registry makes the record anew.
  FingerprintObjectSet set;
  // Serialize and Deserialize make the record anew through the registry by its tag, so this also
  // checks the registry's prototype.
  ASSERT_EQ(set.Add(r.get(), 0, 0), 0);
  MemoryEntryStore store;
  ASSERT_EQ(set.Serialize(store, 0), 0);
  FingerprintObjectSet loaded;
  ASSERT_EQ(loaded.Deserialize(store), 0);
  int status = -1;
  FingerprintObject* found = loaded.Find(*r, 1, &status);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->CastToRidgesSetRecord());
  ExpectSame(found->CastToRidgesSetRecord()->valleys(), kValleys);
  ExpectSame(found->CastToRidgesSetRecord()->ridges(), kRidges);
}

TEST(RidgesSet, ImportReadsHandWrittenText) {
  struct Case {
    const char* what;
    const char* data;
    int status;
    int ridges;
    int middle;
    bool in_frame;
  };
  // Keeps the declarations and drops the schema's own RecordData line, so each case can append its
  // own data line with the instance name R.
  const std::string decl = std::string(RidgesSetRecord::kSchema).substr(0, std::string(RidgesSetRecord::kSchema).rfind("RecordData"));
  const Case cases[] = {
      {"one ridge, any non-zero IsInFrame is set", "{ { { 1 ; 2 ; 3 ; 4 ; -9 } ; { { 5 ; 6 } { 7 ; 8 } } ; { 9 ; 10 ; 11 ; 4 ; 0 } } } ; { }", 0, 1, 2, true},
      {"no middle points", "{ { { 1 ; 2 ; 3 ; 4 ; 0 } ; { } ; { 9 ; 10 ; 11 ; 5 ; 1 } } { { 1 ; 2 ; 3 ; 4 ; 0 } ; { } ; { 9 ; 10 ; 11 ; 5 ; 1 } } } ; { }", 0, 2, 0, false},
      {"a value that is no number", "{ { { x ; 2 ; 3 ; 4 ; 0 } ; { } ; { 9 ; 10 ; 11 ; 5 ; 1 } } } ; { }", 8, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FingerprintObject plain;
    plain.set_data(MemBlock::FromText(decl + "RecordData RidgesSet R { " + c.data + " } }"));
    RidgesSetRecord r;
    EXPECT_EQ(r.ParseData(plain, nullptr), c.status);
    ASSERT_EQ(r.ridges().ItemCount(), c.ridges);
    // A failed parse leaves no fragment to inspect.
    if (c.ridges == 0) continue;
    // A record named like a member still finds its own data node.
    EXPECT_EQ(r.name(), "R");
    int status = 0;
    Polyline* f = r.ridges().FirstItem(&status);
    EXPECT_EQ(f->Count(), c.middle + 2);
    EXPECT_EQ(f->vertices().front().near_border, c.in_frame);
    EXPECT_EQ(f->vertices().back().angle, 11);
    EXPECT_EQ(r.valleys().ItemCount(), 0);
  }
}

}  // namespace
}  // namespace brel
