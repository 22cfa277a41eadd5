// The "min" record: the minutiae found in one picture, ten integers each,
// stored as one multiplet element per minutia.
#ifndef BREL_RECORDS_MINUTIA_LIST_H_
#define BREL_RECORDS_MINUTIA_LIST_H_

#include <cstdint>
#include <vector>

#include "brel/records/geometry.h"
#include "brel/records/schema_record.h"

namespace brel {

struct MinutiaRecord {
  int32_t XPos = 0;
  int32_t YPos = 0;
  int32_t Angle = 0;
  int32_t RidgeWidth = 0;
  int32_t Quality = 0;
  int32_t Typ = 0;
  int32_t UserDefined = 0;
  int32_t MinNum = 0;
  int32_t Branch = 0;
  int32_t PosOnBranch = 0;

  void Clear() { *this = MinutiaRecord(); }
  void Set(int32_t x, int32_t y, int32_t angle, int32_t width, int32_t quality, int32_t typ);
  // Equal when the first six fields are.
  bool operator==(const MinutiaRecord& o) const;
};

// Draws a minutia in place of the built-in shapes.
class MinutiaDrawer {
 public:
  virtual ~MinutiaDrawer() = default;
  virtual void Draw(Canvas& canvas, int x, int y, int angle) = 0;
};

class MinutiaList : public SchemaRecord<MinutiaList> {
 public:
  static constexpr const char* kSchema =
      "Record min { Record MinType { Type Integer XPos  Type Integer YPos  Type Integer Angle  "
      "Type Integer RidgeWidth  Type Integer Quality  Type Integer Typ  Type Integer UserDefined  "
      "Type Integer MinNum  Type Integer Branch  Type Integer PosOnBranch } MultipletData MinType - { } }";

  MinutiaList();
  MinutiaList(const MinutiaList& other);
  MinutiaList& operator=(const MinutiaList& other);

  // Keeps the minutiae: reading a text into a filled list appends to it.
  void Reset() override;
  MinutiaList* CastToMinutiaList() override { return this; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;

  void Append(const MinutiaRecord& m);
  void Remove(const MinutiaRecord& m);
  // Empties the list.
  void RemoveAll();
  // Pointers stay valid until the list changes.
  MinutiaRecord* First(int* status);
  MinutiaRecord* Next(int* status);
  int GetFirst(MinutiaRecord* out);
  int GetNext(MinutiaRecord* out);
  int Count() const { return static_cast<int>(entries_.size()); }
  const std::vector<MinutiaRecord>& entries() const { return entries_; }
  // Draws every minutia of the given kind.
  void Draw(Canvas& canvas, int kind, MinutiaDrawer* drawer);

  int32_t value_a = 0;
  int32_t value_b = 0;

 private:
  MinutiaRecord bound_;
  std::vector<MinutiaRecord> entries_;
  size_t cursor_ = 0;
  bool cursor_valid_ = false;
};

}  // namespace brel

#endif  // BREL_RECORDS_MINUTIA_LIST_H_
