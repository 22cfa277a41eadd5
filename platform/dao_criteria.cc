/*
 * Builds a tree of shared, immutable nodes from field comparisons joined by AND, OR and NOT, and
 * walks it two ways. One walk gives a parenthesised SQL condition with a ? placeholder per
 * compared value, pushing the values onto a parameter list in the same order. The other gives a
 * readable text. An empty criteria holds no node and stands for every row: it renders as 1, drops
 * out of an AND and empties an OR. Field names are resolved against the table only when rendering,
 * so an unknown field fails there, with a DaoException.
 */
#include "platform/dao_criteria.h"

#include "platform/dao_database.h"
#include "platform/dao_error.h"

namespace kzv::dao {

// Children are pointers to const nodes, so the operators can share subtrees between criteria
// without copying them.
struct Criteria::Node {
  Op op;
  std::string column;  // comparisons
  bool trimmed = false;
  Value value;
  std::shared_ptr<const Node> left, right;  // kAnd/kOr (both), kNot (left)
};

namespace {

const char* OpText(Criteria::Op op) {
  switch (op) {
    case Criteria::Op::kEq: return " = ";
    case Criteria::Op::kNe: return " <> ";
    case Criteria::Op::kLt: return " < ";
    case Criteria::Op::kLe: return " <= ";
    case Criteria::Op::kGt: return " > ";
    case Criteria::Op::kGe: return " >= ";
    default: return "";
  }
}

// With trimmed set, trailing spaces are stripped before the comparison, the same rule RightTrim
// applies to text.
std::string ColumnSql(const std::string& quoted, bool trimmed) {
  return trimmed ? "rtrim(" + quoted + ", ' ')" : quoted;
}

// Each ? is paired with a value pushed at the moment it is written, left to right, so positional
// binding lines up. For example, a comparison on x joined by AND to one on y gives "((x = ?) AND
// (y = ?))" with params [x's value, y's value].
void RenderNode(const Criteria::Node& n, Database& db, const std::string& table, std::string& sql,
                std::vector<Value>& params) {
  using Op = Criteria::Op;
  switch (n.op) {
    case Op::kAnd:
    case Op::kOr:
      sql += "(";
      RenderNode(*n.left, db, table, sql, params);
      sql += n.op == Op::kAnd ? " AND " : " OR ";
      RenderNode(*n.right, db, table, sql, params);
      sql += ")";
      return;
    case Op::kNot:
      // A NOT with no operand comes from negating the empty criteria (every row), so it matches no
      // row.
      if (!n.left) {
        sql += "(0)";
        return;
      }
      sql += "(NOT ";
      RenderNode(*n.left, db, table, sql, params);
      sql += ")";
      return;
    default:
      break;
  }
  std::string col = db.ResolveColumn(table, n.column);
  // A field that does not resolve stops rendering here, so the caller gets an exception, not
  // half-built SQL.
  if (col.empty()) throw DaoException(kErrItemNotFound, "unknown field in criteria: " + n.column);
  std::string lhs = ColumnSql(QuoteIdentifier(col), n.trimmed);
  if (n.op == Op::kIsNull) {
    sql += "(" + lhs + " IS NULL)";
  } else if (n.op == Op::kNotNull) {
    sql += "(" + lhs + " IS NOT NULL)";
  } else if (n.value.IsNull()) {
    // Comparing with NULL matches nothing; keep it explicit.
    sql += n.op == Op::kEq ? "(" + lhs + " IS NULL)" : n.op == Op::kNe ? "(" + lhs + " IS NOT NULL)" : "(0)";
  } else {
    sql += "(" + lhs + OpText(n.op) + "?)";
    params.push_back(n.value);
  }
}

std::string DescribeValue(const Value& v) {
  if (v.IsNull()) return "NULL";
  if (v.IsText()) {
    std::string out = "'";
    for (char c : v.AsText()) {
      // Quotes are doubled as in an SQL literal: O'Brien is shown as 'O''Brien'.
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
  if (v.IsBytes()) return "<bytes>";
  return v.AsText();
}

// Works only from the stored field names, without the database, so describing never throws for an
// unknown field.
std::string DescribeNode(const Criteria::Node& n) {
  using Op = Criteria::Op;
  std::string out;
  switch (n.op) {
    case Op::kAnd:
    case Op::kOr:
      out.append("(").append(DescribeNode(*n.left)).append(n.op == Op::kAnd ? " AND " : " OR ");
      out.append(DescribeNode(*n.right)).append(")");
      return out;
    case Op::kNot:
      if (!n.left) return "FALSE";
      return out.append("NOT ").append(DescribeNode(*n.left));
    default:
      break;
  }
  if (n.trimmed) out.append("RTrim(");
  out.append("[").append(n.column).append("]");
  if (n.trimmed) out.append(")");
  if (n.op == Op::kIsNull) return out.append(" IS NULL");
  if (n.op == Op::kNotNull) return out.append(" IS NOT NULL");
  return out.append(OpText(n.op)).append(DescribeValue(n.value));
}

}  // namespace

void Criteria::Render(Database& db, const std::string& table, std::string& sql, std::vector<Value>& params) const {
  if (!node_) {
    sql += "1";
    return;
  }
  RenderNode(*node_, db, table, sql, params);
}

std::string Criteria::Describe() const { return node_ ? DescribeNode(*node_) : std::string(); }

Criteria operator&&(const Criteria& a, const Criteria& b) {
  // An empty side matches every row, so the AND is just the other side.
  if (a.empty()) return b;
  if (b.empty()) return a;
  auto n = std::make_shared<Criteria::Node>();
  n->op = Criteria::Op::kAnd;
  n->left = a.node_;
  n->right = b.node_;
  return Criteria(std::move(n));
}

Criteria operator||(const Criteria& a, const Criteria& b) {
  if (a.empty() || b.empty()) return Criteria();  // one side matches every row
  auto n = std::make_shared<Criteria::Node>();
  n->op = Criteria::Op::kOr;
  n->left = a.node_;
  n->right = b.node_;
  return Criteria(std::move(n));
}

Criteria operator!(const Criteria& a) {
  // NOT of the empty criteria (every row) keeps a null operand: no row.
  auto n = std::make_shared<Criteria::Node>();
  n->op = Criteria::Op::kNot;
  n->left = a.node_;
  return Criteria(std::move(n));
}

Criteria Field::Make(Criteria::Op op, const Value& v) const {
  auto n = std::make_shared<Criteria::Node>();
  n->op = op;
  n->column = column_;
  n->trimmed = trimmed_;
  n->value = v;
  return Criteria(std::move(n));
}

// Only the space character is stripped, not tabs, matching rtrim(column, ' ') in the rendered SQL.
std::string RightTrim(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return std::string(text.substr(0, end));
}

}  // namespace kzv::dao
