/*
 * Keeps the minutiae of one picture in entries_ and moves them to and from a parsed record tree
 * the way the link record does. bound_ stages one minutia, the multiplet node named by the
 * instance drives one element per entry, and Field maps each value node to an int32 of bound_. A
 * cursor gives First/Next walks over entries_; each call that changes or reloads the list drops
 * it, so Next then needs a fresh First.
 */
#include "brel/records/minutia_list.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "brel/records/failure.h"

namespace brel {

// Builds a fresh record, so UserDefined, MinNum, Branch and PosOnBranch go back to zero.
void MinutiaRecord::Set(int32_t x, int32_t y, int32_t angle, int32_t width, int32_t quality, int32_t typ) {
  *this = MinutiaRecord{x, y, angle, width, quality, typ};
}

bool MinutiaRecord::operator==(const MinutiaRecord& o) const {
  return XPos == o.XPos && YPos == o.YPos && Angle == o.Angle && RidgeWidth == o.RidgeWidth &&
         Quality == o.Quality && Typ == o.Typ;
}

MinutiaList::MinutiaList() {
  tag_ = "min";
  name_ = "";
  data_ = MemBlock();
}

MinutiaList::MinutiaList(const MinutiaList& other) : SchemaRecord<MinutiaList>() { *this = other; }

// Copies the tag, data and entries; tree_ is reset rather than copied and the cursor starts
// invalid.
MinutiaList& MinutiaList::operator=(const MinutiaList& other) {
  if (this == &other) return *this;
  tag_ = other.tag_;
  data_ = other.data_;
  tree_.reset();
  entries_ = other.entries_;
  cursor_valid_ = false;
  return *this;
}

void MinutiaList::Reset() {
  tag_ = "min";
  name_ = "";
  data_ = MemBlock::FromText("");
  value_a = 0;
  value_b = 0;
  cursor_valid_ = false;
}

namespace {

int32_t* Field(MinutiaRecord& m, const std::string& name) {
  if (name == "XPos") return &m.XPos;
  if (name == "YPos") return &m.YPos;
  if (name == "Angle") return &m.Angle;
  if (name == "RidgeWidth") return &m.RidgeWidth;
  if (name == "Quality") return &m.Quality;
  if (name == "Typ") return &m.Typ;
  if (name == "UserDefined") return &m.UserDefined;
  if (name == "MinNum") return &m.MinNum;
  if (name == "Branch") return &m.Branch;
  if (name == "PosOnBranch") return &m.PosOnBranch;
  return nullptr;
}

}  // namespace

void MinutiaList::ExportFields(rl::Node& node, const std::string& instance) {
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == instance) {
    for (const MinutiaRecord& m : entries_) {
      bound_ = m;
      list->AppendElement(*this, instance);
    }
    cursor_valid_ = false;
    return;
  }
  if (int32_t* f = Field(bound_, node.name())) WriteInt(node, *f);
}

void MinutiaList::ImportFields(rl::Node& node, const std::string& instance) {
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == instance) {
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk; st = list->ReadNextElement(*this, instance)) {
      entries_.push_back(bound_);
    }
    cursor_valid_ = false;
    return;
  }
  if (int32_t* f = Field(bound_, node.name())) ReadInt(node, f);
}

void MinutiaList::RemoveAll() {
  entries_.clear();
  cursor_valid_ = false;
}

void MinutiaList::Append(const MinutiaRecord& m) {
  entries_.push_back(m);
  cursor_valid_ = false;
}

void MinutiaList::Remove(const MinutiaRecord& m) {
  // Uses the six-field equality, so the first entry matching on those is removed whatever its
  // other four fields hold.
  auto it = std::find(entries_.begin(), entries_.end(), m);
  if (it != entries_.end()) entries_.erase(it);
  cursor_valid_ = false;
}

MinutiaRecord* MinutiaList::First(int* status) {
  if (entries_.empty()) {
    cursor_valid_ = false;
    if (status) *status = code::kMinutiaEnd;
    return nullptr;
  }
  cursor_ = 0;
  cursor_valid_ = true;
  if (status) *status = 0;
  return &entries_[0];
}

MinutiaRecord* MinutiaList::Next(int* status) {
  if (!cursor_valid_) {
    if (status) *status = code::kMinutiaNoFirst;
    return nullptr;
  }
  // With three entries, First gives index 0 and two Next calls give 1 and 2. The third gives
  // kMinutiaEnd and drops the cursor, and a fourth gives kMinutiaNoFirst.
  if (cursor_ + 1 >= entries_.size()) {
    cursor_valid_ = false;
    if (status) *status = code::kMinutiaEnd;
    return nullptr;
  }
  ++cursor_;
  if (status) *status = 0;
  return &entries_[cursor_];
}

int MinutiaList::GetFirst(MinutiaRecord* out) {
  int status = 0;
  // out is written only when an entry exists; at the end it is left as it was.
  if (MinutiaRecord* m = First(&status)) *out = *m;
  return status;
}

int MinutiaList::GetNext(MinutiaRecord* out) {
  int status = 0;
  if (MinutiaRecord* m = Next(&status)) *out = *m;
  return status;
}

void MinutiaList::Draw(Canvas& canvas, int kind, MinutiaDrawer* drawer) {
  for (const MinutiaRecord& m : entries_) {
    if (m.Typ != kind) continue;
    if (drawer) {
      drawer->Draw(canvas, m.XPos, m.YPos, m.Angle);
      continue;
    }
    // Wide arithmetic: the values come from stored texts.
    const double a = (static_cast<double>(m.Angle) + 90) * 0.01745327777777778;
    const int64_t sa = static_cast<int64_t>(100 * std::sin(a));
    const int64_t ca = static_cast<int64_t>(100 * std::cos(a));
    // Quality up to 75 adds nothing. Above it, every two points push the base of the shape one
    // step further back, since back is -4 - q/2.
    const int64_t q = std::max<int64_t>(m.Quality, 75) - 75;
    const int64_t h = m.RidgeWidth / 2;
    const int64_t back = -4 - q / 2;
    const int x = m.XPos, y = m.YPos;
    auto at = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // Example with sa = 100, ca = 0, x = 10, y = 20, Quality 85 (q 10, back -9) and RidgeWidth 4
    // (h 2): p1 is (19, 17) and p2 is (19, 23).
    const Point p1{at(x - (back * sa) / 100 + ((-1 - h) * ca) / 100), at(y + (back * ca) / 100 + ((-1 - h) * sa) / 100)};
    const Point p2{at(x - (back * sa) / 100 + ((h + 1) * ca) / 100), at(y + (back * ca) / 100 + ((h + 1) * sa) / 100)};
    // Kinds 0 to 3 draw two lines that meet at the minutia itself. Kinds 4 and 5 draw a marker,
    // and any other kind draws nothing.
    if (kind >= 0 && kind <= 3) {
      canvas.MoveTo(p1.x, p1.y);
      canvas.LineTo(x, y);
      canvas.LineTo(p2.x, p2.y);
    } else if (kind == 4) {
      DrawMarker(canvas, Point{x, y}, 2, 5);
    } else if (kind == 5) {
      DrawMarker(canvas, Point{x, y}, 3, 5);
    }
  }
}

}  // namespace brel
