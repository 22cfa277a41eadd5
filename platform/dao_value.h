// Field values and bookmarks of the recordset layer. A value is NULL, a
// whole number, a real number, a text or a byte block; booleans travel as
// whole numbers (0/1, and any other nonzero value reads as true, so rows
// written by the old engine with -1 stay true).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kzv::dao {

using Bytes = std::vector<uint8_t>;

class Value {
 public:
  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(long v) : v_(static_cast<int64_t>(v)) {}
  Value(long long v) : v_(static_cast<int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<int64_t>(v)) {}
  Value(bool v) : v_(static_cast<int64_t>(v ? 1 : 0)) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool IsInteger() const { return std::holds_alternative<int64_t>(v_); }
  bool IsReal() const { return std::holds_alternative<double>(v_); }
  bool IsText() const { return std::holds_alternative<std::string>(v_); }
  bool IsBytes() const { return std::holds_alternative<Bytes>(v_); }

  // Conversions the bound fields use: NULL gives 0, "" or an empty block.
  int64_t AsInteger() const;
  double AsReal() const;
  bool AsBool() const { return AsInteger() != 0; }
  std::string AsText() const;
  Bytes AsBytes() const;

  const std::variant<std::monostate, int64_t, double, std::string, Bytes>& raw() const { return v_; }

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, int64_t, double, std::string, Bytes> v_;
};

// A bookmark is the row id of a record; an empty bookmark names no record.
struct Bookmark {
  std::optional<int64_t> rowid;
  bool empty() const { return !rowid.has_value(); }
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

}  // namespace kzv::dao
