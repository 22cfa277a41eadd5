// The caller's handles and the library's object registries. A handle is 16
// bytes in the caller's memory: a tag naming the kind of object and a
// 32-bit cell. The cell is a number into the library's registries, never an
// address, and a number is never given out twice: a stale copy of a freed
// handle finds nothing instead of a newer object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "brel/include/brel.h"

namespace brel {

// The layouts are the public header's.
using ::ApiHandle;
using ::ReferenceBlock;
static_assert(offsetof(ReferenceBlock, size) == offsetof(ApiHandle, cell), "size sits where the cell sits");

inline constexpr char kTagDevice[] = "Device";
inline constexpr char kTagRawData[] = "RawData";
inline constexpr char kTagBiometric[] = "Biometric";
inline constexpr char kTagArchive[] = "Archive";
inline constexpr char kTagReference[] = "Reference";
inline constexpr char kTagRawDataCm[] = "RawData_CM";
inline constexpr char kTagInvalid[] = "Invalid";

// Writes the tag (with its zero; the rest of the 12 bytes cleared).
void SetHandleTag(ApiHandle& handle, const char* tag);
void SetHandleTag(ReferenceBlock& block, const char* tag);
// Tag "Invalid", cell 0.
void InvalidateHandle(ApiHandle& handle);
// 0, or 29002 for a null cell or a tag that is none of the six live kinds
// (compared exactly). The kind an export wants is not checked here.
int CheckHandle(const ApiHandle& handle);
int CheckHandle(const ReferenceBlock& block);
// Whether the tag is exactly `tag` (the 12 bytes need not hold a zero).
bool HandleHasTag(const ApiHandle& handle, const char* tag);

// Hands out cell numbers 1, 2, 3, ... once each; 0 when they are used up.
class CellNumbers {
 public:
  explicit CellNumbers(std::uint32_t first = 1) : next_(first) {}
  std::uint32_t Next() {
    if (next_ == 0) return 0;
    const std::uint32_t n = next_;
    next_ = n == UINT32_MAX ? 0 : n + 1;
    return n;
  }
  // The numbers of the library: one sequence for every registry, so that a
  // cell of one kind never names an object of another.
  static CellNumbers& Library();

 private:
  std::uint32_t next_;
};

// The live objects of one kind, by cell number.
template <typename T>
class ObjectRegistry {
 public:
  explicit ObjectRegistry(CellNumbers& numbers = CellNumbers::Library()) : numbers_(numbers) {}
  ObjectRegistry(const ObjectRegistry&) = delete;
  ObjectRegistry& operator=(const ObjectRegistry&) = delete;
  ~ObjectRegistry() { Clear(); }

  // The new cell, or 0 (nothing registered, the object left to the caller)
  // when the numbers are used up or the object is registered already. The
  // registry owns the object unless it is borrowed.
  std::uint32_t Register(T* object, bool borrowed) {
    if (object == nullptr) return 0;
    for (const auto& [cell, entry] : entries_) {
      if (entry.object == object) return 0;
    }
    const std::uint32_t cell = numbers_.Next();
    if (cell == 0) return 0;
    entries_.emplace(cell, Entry{object, borrowed});
    return cell;
  }
  std::uint32_t Register(std::unique_ptr<T> object) {
    const std::uint32_t cell = Register(object.get(), false);
    if (cell != 0) object.release();
    return cell;
  }

  T* Lookup(std::uint32_t cell) const {
    const auto it = entries_.find(cell);
    return it == entries_.end() ? nullptr : it->second.object;
  }

  // 1 when the cell is not registered; else the entry goes (its object
  // destroyed unless borrowed) and 0.
  int Release(std::uint32_t cell) {
    const auto it = entries_.find(cell);
    if (it == entries_.end()) return 1;
    const Entry entry = it->second;
    entries_.erase(it);
    if (!entry.borrowed) delete entry.object;
    return 0;
  }

  // Takes the object out without destroying it (it now belongs to the
  // caller); null when the cell is not registered or the object borrowed.
  std::unique_ptr<T> Take(std::uint32_t cell) {
    const auto it = entries_.find(cell);
    if (it == entries_.end() || it->second.borrowed) return nullptr;
    std::unique_ptr<T> object(it->second.object);
    entries_.erase(it);
    return object;
  }

  std::size_t size() const { return entries_.size(); }
  void Clear() {
    while (!entries_.empty()) Release(entries_.begin()->first);
  }

 private:
  struct Entry {
    T* object;
    bool borrowed;
  };
  CellNumbers& numbers_;
  std::map<std::uint32_t, Entry> entries_;
};

}  // namespace brel
