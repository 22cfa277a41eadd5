// Find criteria and filters as a small expression tree. Callers build them
// from column names the code holds and values from anywhere; the values
// only ever reach SQLite as bound parameters, so a typed name with quotes
// or SQL in it is compared as the text it is and cannot widen a find.
//
//   using namespace kzv::dao;
//   auto c = Field("ID") == 7 && Field("Wochentag") == weekday;
//   auto n = Trimmed("Name") == RightTrim(typed);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dao_value.h"

namespace kzv::dao {

class Database;

class Criteria {
 public:
  Criteria() = default;  // empty: every row matches

  enum class Op { kEq, kNe, kLt, kLe, kGt, kGe, kIsNull, kNotNull, kAnd, kOr, kNot };

  bool empty() const { return node_ == nullptr; }

  // SQL for a WHERE clause with "?" for every value; columns are checked
  // against the table (kErrItemNotFound for an unknown one) and quoted.
  void Render(Database& db, const std::string& table, std::string& sql, std::vector<Value>& params) const;
  // Readable form for logs and diagnostics, e.g. [ID] = 7 AND [Wochentag] = 'Montag'.
  std::string Describe() const;

  friend Criteria operator&&(const Criteria& a, const Criteria& b);
  friend Criteria operator||(const Criteria& a, const Criteria& b);
  friend Criteria operator!(const Criteria& a);

  struct Node;
  explicit Criteria(std::shared_ptr<const Node> n) : node_(std::move(n)) {}

 private:
  std::shared_ptr<const Node> node_;
};

// A column operand; Trimmed() compares the column with trailing blanks
// removed.
class Field {
 public:
  explicit Field(std::string column, bool trimmed = false) : column_(std::move(column)), trimmed_(trimmed) {}

  Criteria operator==(const Value& v) const { return Make(Criteria::Op::kEq, v); }
  Criteria operator!=(const Value& v) const { return Make(Criteria::Op::kNe, v); }
  Criteria operator<(const Value& v) const { return Make(Criteria::Op::kLt, v); }
  Criteria operator<=(const Value& v) const { return Make(Criteria::Op::kLe, v); }
  Criteria operator>(const Value& v) const { return Make(Criteria::Op::kGt, v); }
  Criteria operator>=(const Value& v) const { return Make(Criteria::Op::kGe, v); }
  // Booleans: any nonzero value is true (old rows hold -1), so compare
  // with these rather than with == 1.
  Criteria IsTrue() const { return Make(Criteria::Op::kNe, Value(0)); }
  Criteria IsFalse() const { return Make(Criteria::Op::kEq, Value(0)); }
  Criteria IsNull() const { return Make(Criteria::Op::kIsNull, Value()); }
  Criteria IsNotNull() const { return Make(Criteria::Op::kNotNull, Value()); }

 private:
  Criteria Make(Criteria::Op op, const Value& v) const;
  std::string column_;
  bool trimmed_;
};

inline Field Trimmed(std::string column) { return Field(std::move(column), true); }

// Trailing blanks removed, the way names are compared throughout.
std::string RightTrim(std::string_view text);

}  // namespace kzv::dao
