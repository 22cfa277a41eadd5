/*
 * Implements a keyset recordset over one SQLite table. Open resolves the table and its columns,
 * ties each bound member to a column index and builds a one-row SELECT by rowid. LoadKeyset then
 * fetches the matching rowids in sort order. Navigation works on indexes into that keyset:
 * deleted_ and live_rows_ track rows removed here or found missing when loaded, and GoTo steps
 * past them. Each load copies the row into values_ and into the bound members and remembers what
 * each member received, so CurrentValue can tell which members the caller changed. AddNew or Edit
 * snapshots original_, and Update writes only the columns that differ from it, in one transaction,
 * after OnBeforeWrite.
 */
#include "platform/dao_recordset.h"

#include <algorithm>
#include <cctype>
#include <unordered_set>

#include "platform/dao_error.h"

namespace kzv::dao {

namespace {

// Byte-wise ASCII case folding. Bytes go through unsigned char because std::tolower on a negative
// char is undefined. Non-ASCII bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips leading and trailing whitespace, so " [Person] " becomes "[Person]". An all-blank input
// gives an empty string.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "Müller" is 7 bytes but
// counts 6. CheckLengths compares this count with a column's declared length.
size_t Utf8Length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Accepts only letters, digits, '_' and bytes of 0x80 and above, which lets UTF-8 names through.
// Spaces, quotes, '*' and ';' fail, so "SELECT * FROM Person" is refused. Empty input is false.
bool IsPlainIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return false;
  }
  return true;
}

}  // namespace

// Linear, case-insensitive scan in which the first match wins. The result points into `row` and is
// null when no name matches.
const Value* FindValue(const RowValues& row, std::string_view column) {
  for (const auto& [name, value] : row) {
    if (EqualsNoCase(name, column)) return &value;
  }
  return nullptr;
}

// db may be null; Open then opens GetDefaultDBName() itself and owns that database until Close.
Recordset::Recordset(Database* db) : db_(db) {}

Recordset::~Recordset() = default;

std::string Recordset::GetDefaultDBName() const { return "TEST.mdb"; }
std::string Recordset::GetDefaultSQL() const { return {}; }

// The member pointer is stored, not owned, and is dereferenced on every load and comparison. The
// column index stays -1 until Open resolves it.
void Recordset::BindText(const char* column, std::string* member) { bindings_.push_back({column, Kind::kText, member, -1, Value()}); }
void Recordset::BindLong(const char* column, int32_t* member) { bindings_.push_back({column, Kind::kLong, member, -1, Value()}); }
void Recordset::BindBool(const char* column, bool* member) { bindings_.push_back({column, Kind::kBool, member, -1, Value()}); }
void Recordset::BindByte(const char* column, uint8_t* member) { bindings_.push_back({column, Kind::kByte, member, -1, Value()}); }
void Recordset::BindBytes(const char* column, Bytes* member) { bindings_.push_back({column, Kind::kBytes, member, -1, Value()}); }

// The default hook accepts every write.
void Recordset::OnBeforeWrite(Database&, std::optional<int64_t>, const RowValues&) {}

void Recordset::RequireOpen() const {
  if (!open_) throw DaoException(kErrObjectClosed, "recordset is not open");
}

void Recordset::RequireCurrent() const {
  RequireOpen();
  // A row removed by Delete counts as no current record, so Edit or GetBookmark on it throws
  // kErrNoCurrentRecord.
  if (where_ != Where::kRow || current_deleted_) throw DaoException(kErrNoCurrentRecord, "no current record");
}

// Brackets are stripped and case is ignored, so "[name]" finds "Name". A closed set throws
// kErrObjectClosed before the lookup.
int Recordset::ColumnIndex(std::string_view field) const {
  RequireOpen();
  std::string_view want = StripBrackets(field);
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (EqualsNoCase(columns_[i].name, want)) return static_cast<int>(i);
  }
  throw DaoException(kErrItemNotFound, "item not found in this collection: " + std::string(want));
}

// Widens integer members to long long so the result compares equal to a Value loaded from an
// integer column.
Value Recordset::MemberValue(const Binding& b) const {
  switch (b.kind) {
    case Kind::kText: return Value(*static_cast<const std::string*>(b.member));
    case Kind::kLong: return Value(static_cast<long long>(*static_cast<const int32_t*>(b.member)));
    case Kind::kBool: return Value(*static_cast<const bool*>(b.member));
    case Kind::kByte: return Value(static_cast<long long>(*static_cast<const uint8_t*>(b.member)));
    case Kind::kBytes: return Value(*static_cast<const Bytes*>(b.member));
  }
  return Value();
}

// Narrowing casts wrap around: a stored 300 in a byte column puts 44 (300 mod 256) into the
// member.
void Recordset::StoreMember(Binding& b, const Value& v) {
  switch (b.kind) {
    case Kind::kText: *static_cast<std::string*>(b.member) = v.AsText(); break;
    case Kind::kLong: *static_cast<int32_t*>(b.member) = static_cast<int32_t>(v.AsInteger()); break;
    case Kind::kBool: *static_cast<bool*>(b.member) = v.AsBool(); break;
    case Kind::kByte: *static_cast<uint8_t*>(b.member) = static_cast<uint8_t>(v.AsInteger()); break;
    case Kind::kBytes: *static_cast<Bytes*>(b.member) = v.AsBytes(); break;
  }
  // loaded is read back from the member rather than taken from v. The member therefore equals
  // loaded until the caller changes it, even when conversion changed the value, as with 300
  // becoming 44 or a stored -1 becoming true.
  b.loaded = MemberValue(b);
}

// A bound column's value is the loaded one until the member was changed.
Value Recordset::CurrentValue(int column) const {
  // -1 marks an unbound column; bound columns give the index into bindings_.
  int bi = binding_of_column_[column];
  if (bi >= 0) {
    const Binding& b = bindings_[bi];
    Value now = MemberValue(b);
    // An unchanged member defers to values_, which keeps the exact stored value (a boolean
    // column's -1, say) or the value set through SetFieldValue.
    if (!(now == b.loaded)) return now;
  }
  return values_[column];
}

void Recordset::PushToMembers() {
  // Relies on Open having resolved every binding's index.
  for (auto& b : bindings_) StoreMember(b, values_[b.index]);
}

// Every column becomes null, and the members receive whatever Value's conversions give for null.
void Recordset::ClearRow() {
  values_.assign(columns_.size(), Value());
  PushToMembers();
}

// Returns false when the rowid no longer exists. values_ and the members then keep their previous
// contents.
bool Recordset::LoadRow(int64_t rowid) {
  auto stmt = db_->Prepare(select_row_sql_);
  stmt->Bind(1, Value(static_cast<long long>(rowid)));
  if (!stmt->Step()) return false;
  for (size_t i = 0; i < columns_.size(); ++i) values_[i] = stmt->Column(static_cast<int>(i));
  PushToMembers();
  return true;
}

// options is ignored. open_type is only stored; kOpenSnapshot is the one type whose check refuses
// AddNew, Edit and Delete.
void Recordset::Open(short open_type, const std::string& sql, int /*options*/) {
  if (open_) throw DaoException(kErrAlreadyOpen, "recordset is already open");
  // An empty argument falls back to GetDefaultSQL(); brackets are stripped after trimming, so "
  // [Person] " names the table Person.
  std::string source = Trim(sql.empty() ? GetDefaultSQL() : sql);
  std::string table(StripBrackets(source));
  if (!IsPlainIdentifier(table)) {
    throw DaoException(kErrInvalidArgument, "a recordset opens a table by its name, not \"" + source + "\"");
  }
  // A database the set opens for itself is kept in own_db_ and released by Close.
  if (!db_) {
    own_db_ = Database::Open(GetDefaultDBName());
    db_ = own_db_.get();
  }
  if (!db_->HasTable(table)) throw DaoException(kErrItemNotFound, "table not found: " + table);
  columns_ = db_->TableColumns(table);
  // The table's own spelling of its name.
  table_ = db_->QueryValue("SELECT name FROM sqlite_schema WHERE type='table' AND name=? COLLATE NOCASE",
                           {table}).AsText();
  // open_ is still false here, so an unknown bound column throws and leaves the set closed and
  // able to be reopened.
  binding_of_column_.assign(columns_.size(), -1);
  for (size_t i = 0; i < bindings_.size(); ++i) {
    std::string_view want = bindings_[i].column;
    auto it = std::find_if(columns_.begin(), columns_.end(),
                           [&](const ColumnInfo& c) { return EqualsNoCase(c.name, want); });
    if (it == columns_.end()) {
      throw DaoException(kErrItemNotFound, "item not found in this collection: " + table_ + "." + std::string(want));
    }
    bindings_[i].index = static_cast<int>(it - columns_.begin());
    binding_of_column_[bindings_[i].index] = static_cast<int>(i);
  }
  // Columns are selected in columns_ order, which lets LoadRow copy result column i into
  // values_[i].
  select_row_sql_ = "SELECT ";
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (i) select_row_sql_ += ", ";
    select_row_sql_ += QuoteIdentifier(columns_[i].name);
  }
  select_row_sql_ += " FROM " + QuoteIdentifier(table_) + " WHERE rowid = ?";
  type_ = open_type;
  values_.assign(columns_.size(), Value());
  // open_ is set before the keyset is loaded and is cleared again if loading fails, for example on
  // a bad sort item or filter, so a failed Open reports closed.
  open_ = true;
  try {
    LoadKeyset();
  } catch (...) {
    open_ = false;
    throw;
  }
}

// Columns and bindings stay, and the next Open resolves them again. Only a database this set
// opened itself is dropped, together with the pointer to it.
void Recordset::Close() {
  open_ = false;
  keyset_.clear();
  deleted_.clear();
  live_rows_ = 0;
  where_ = Where::kBOF;
  pos_ = -1;
  current_deleted_ = false;
  edit_mode_ = kEditNone;
  if (own_db_) {
    own_db_.reset();
    db_ = nullptr;
  }
}

bool Recordset::IsOpen() const { return open_; }

// Gives a readable description only: the filter appears through Describe and the sort as raw text.
// It is not the parameterised SQL LoadKeyset runs. An empty string is returned while the set is
// closed.
std::string Recordset::GetSQL() const {
  if (!open_) return {};
  std::string sql = "SELECT * FROM " + QuoteIdentifier(table_);
  if (!filter_.empty()) sql += " WHERE " + filter_.Describe();
  if (!sort_.empty()) sql += " ORDER BY " + sort_;
  return sql;
}

// Filter values go into params and reach SQLite as bound parameters, never as SQL text.
void Recordset::LoadKeyset() {
  std::string sql = "SELECT rowid FROM " + QuoteIdentifier(table_);
  std::vector<Value> params;
  if (!filter_.empty()) {
    sql += " WHERE ";
    filter_.Render(*db_, table_, sql, params);
  }
  // The ORDER BY always ends with rowid, so rows that tie on the sort, or an empty sort, come back
  // in rowid order.
  sql += " ORDER BY ";
  // Sort items come from code, but are still parsed and checked column by
  // column so no text reaches SQL unexamined.
  std::string_view rest = sort_;
  // Items are separated by commas. "Nr ASC, Name DESC" becomes ORDER BY Nr ASC, Name DESC, rowid.
  // If an item holds whitespace, its last word must be ASC or DESC, so "Name DESCENDING" and
  // "Name; DROP TABLE Person" throw, and a column name containing a space cannot be sorted on.
  while (!Trim(rest).empty()) {
    size_t comma = rest.find(',');
    std::string item = Trim(rest.substr(0, comma));
    // With no comma left, rest becomes empty and ends the loop; a trailing comma leaves only
    // blanks, which also ends it.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    bool desc = false;
    auto space = item.find_last_of(" \t");
    if (space != std::string::npos) {
      std::string dir = Trim(std::string_view(item).substr(space + 1));
      if (EqualsNoCase(dir, "DESC")) {
        desc = true;
      } else if (!EqualsNoCase(dir, "ASC")) {
        throw DaoException(kErrInvalidArgument, "bad sort item: " + item);
      }
      item = Trim(std::string_view(item).substr(0, space));
    }
    // Only the name ResolveColumn returns is quoted into the SQL, never the typed text. An empty
    // result throws kErrItemNotFound, as "Unbekannt" does in the tests.
    std::string col = db_->ResolveColumn(table_, item);
    if (col.empty()) throw DaoException(kErrItemNotFound, "unknown sort field: " + item);
    sql += QuoteIdentifier(col) + (desc ? " DESC, " : " ASC, ");
  }
  sql += "rowid";
  // The keyset is cleared only after every sort item has been accepted, so a sort error leaves the
  // old keyset in place.
  keyset_.clear();
  auto stmt = db_->Prepare(sql);
  stmt->BindAll(params);
  while (stmt->Step()) keyset_.push_back(stmt->ColumnInt(0));
  deleted_.assign(keyset_.size(), false);
  live_rows_ = static_cast<long>(keyset_.size());
  edit_mode_ = kEditNone;
  current_deleted_ = false;
  // Lands on the first row that still loads. If none does, GoTo leaves kEOF, and the next line
  // turns that into kBOF.
  GoTo(0, +1);
  if (where_ != Where::kRow) {
    where_ = Where::kBOF;  // an empty set is at both ends
    ClearRow();
  }
}

// Scans from index in the given direction. Flagged rows are skipped, and a row whose load fails is
// flagged now and taken off live_rows_. Example: keyset [10,11,12] where another connection
// removed 11; MoveNext from 10 calls GoTo(1,+1), which flags index 1 and loads 12.
void Recordset::GoTo(long index, int direction) {
  current_deleted_ = false;
  while (index >= 0 && index < static_cast<long>(keyset_.size())) {
    if (!deleted_[index] && LoadRow(keyset_[index])) {
      where_ = Where::kRow;
      pos_ = index;
      return;
    }
    MarkDeleted(index);  // gone under us: treat as deleted
    index += direction;
  }
  // Running off the front gives kBOF with pos_ -1; running off the end gives kEOF with pos_ equal
  // to the keyset size.
  where_ = index < 0 ? Where::kBOF : Where::kEOF;
  pos_ = index < 0 ? -1 : static_cast<long>(keyset_.size());
  ClearRow();
}

bool Recordset::IsBOF() const {
  RequireOpen();
  // Also true whenever no live rows remain, so an empty set, or one whose rows were all deleted,
  // reports both BOF and EOF.
  return where_ == Where::kBOF || GetRecordCount() == 0;
}

bool Recordset::IsEOF() const {
  RequireOpen();
  return where_ == Where::kEOF || GetRecordCount() == 0;
}

bool Recordset::IsDeleted() const {
  RequireOpen();
  return current_deleted_;
}

bool Recordset::IsFieldDirty(std::string_view field) const {
  int i = ColumnIndex(field);
  if (edit_mode_ == kEditNone) return false;
  return !(CurrentValue(i) == original_[i]);
}

bool Recordset::IsFieldNull(std::string_view field) const {
  int i = ColumnIndex(field);
  return CurrentValue(i).IsNull();
}

bool Recordset::IsFieldNullable(std::string_view field) const { return !columns_[ColumnIndex(field)].not_null; }

std::string Recordset::GetName() const { return open_ ? table_ : std::string(StripBrackets(GetDefaultSQL())); }
short Recordset::GetType() const { return type_; }
short Recordset::GetEditMode() const { return edit_mode_; }
Bookmark Recordset::GetLastModifiedBookmark() const { return last_modified_; }

// Counts live keyset rows, not a fresh count of the table: rows added by others are missing until
// Requery.
long Recordset::GetRecordCount() const {
  RequireOpen();
  return live_rows_;
}

// The check keeps a second mark of the same row from lowering live_rows_ twice.
void Recordset::MarkDeleted(long index) {
  if (!deleted_[index]) {
    deleted_[index] = true;
    --live_rows_;
  }
}

// The pending AddNew or Edit is dropped without writing, and the members keep their values until
// the next load.
void Recordset::DiscardEdit() { edit_mode_ = kEditNone; }

// After Delete, pos_ still points at the deleted row, so pos_ + 1 moves on from it. The keyset is
// non-empty even when every row is deleted, so this reaches EOF instead of throwing; the
// delete-every-row walk relies on that.
void Recordset::MoveNext() {
  RequireOpen();
  if (where_ == Where::kEOF || keyset_.empty()) throw DaoException(kErrNoCurrentRecord, "no current record");
  DiscardEdit();
  GoTo(where_ == Where::kBOF ? 0 : pos_ + 1, +1);
}

void Recordset::MovePrev() {
  RequireOpen();
  if (where_ == Where::kBOF || keyset_.empty()) throw DaoException(kErrNoCurrentRecord, "no current record");
  DiscardEdit();
  // From EOF the scan starts at the last index and goes backwards.
  GoTo(where_ == Where::kEOF ? static_cast<long>(keyset_.size()) - 1 : pos_ - 1, -1);
}

void Recordset::MoveFirst() {
  RequireOpen();
  // Refused when no live rows remain, even though the keyset may still hold deleted entries.
  if (GetRecordCount() == 0) throw DaoException(kErrNoCurrentRecord, "no current record");
  DiscardEdit();
  GoTo(0, +1);
}

void Recordset::MoveLast() {
  RequireOpen();
  if (GetRecordCount() == 0) throw DaoException(kErrNoCurrentRecord, "no current record");
  DiscardEdit();
  GoTo(static_cast<long>(keyset_.size()) - 1, -1);
}

void Recordset::Move(long rows) {
  RequireOpen();
  // Move(0) reloads the current row from the database, drops any pending edit, and throws
  // kErrRecordDeleted if the row has gone.
  if (rows == 0) {
    RequireCurrent();
    DiscardEdit();
    if (!LoadRow(keyset_[pos_])) throw DaoException(kErrRecordDeleted, "record is deleted");
    return;
  }
  if (GetRecordCount() == 0) throw DaoException(kErrNoCurrentRecord, "no current record");
  if ((where_ == Where::kEOF && rows > 0) || (where_ == Where::kBOF && rows < 0)) {
    throw DaoException(kErrNoCurrentRecord, "no current record");
  }
  DiscardEdit();
  // Only rows not yet flagged count as steps, and rows that prove missing on load are skipped
  // later by GoTo. Example: four rows with index 1 deleted, Move(2) from index 0 stops at index 3.
  // Move(10) from index 0 runs out at index 4, and GoTo(4) gives EOF.
  long step = rows > 0 ? 1 : -1;
  long remaining = rows > 0 ? rows : -rows;
  long index = where_ == Where::kRow ? pos_ : (where_ == Where::kBOF ? -1 : static_cast<long>(keyset_.size()));
  while (remaining > 0) {
    index += step;
    if (index < 0 || index >= static_cast<long>(keyset_.size())) break;
    if (!deleted_[index]) --remaining;
  }
  GoTo(index, static_cast<int>(step));
}

bool Recordset::FindNext(const Criteria& c) { return DoFind(kFindNext, c); }
bool Recordset::FindPrev(const Criteria& c) { return DoFind(kFindPrev, c); }
bool Recordset::FindFirst(const Criteria& c) { return DoFind(kFindFirst, c); }
bool Recordset::FindLast(const Criteria& c) { return DoFind(kFindLast, c); }
bool Recordset::Find(short find_type, const Criteria& c) { return DoFind(find_type, c); }

// The criteria run as a separate query over the whole table, and the matching rowids are collected
// in a set. The keyset is then walked from start in dir to the first live rowid in that set, so
// rows outside the keyset (filtered out, or added since the last Requery) are never found.
bool Recordset::DoFind(short find_type, const Criteria& criteria) {
  RequireOpen();
  if (find_type < kFindFirst || find_type > kFindLast) {
    throw DaoException(kErrInvalidArgument, "unknown find type " + std::to_string(find_type));
  }
  std::string sql = "SELECT rowid FROM " + QuoteIdentifier(table_) + " WHERE ";
  std::vector<Value> params;
  criteria.Render(*db_, table_, sql, params);
  std::unordered_set<int64_t> matching;
  auto stmt = db_->Prepare(sql);
  stmt->BindAll(params);
  while (stmt->Step()) matching.insert(stmt->ColumnInt(0));

  const long n = static_cast<long>(keyset_.size());
  long start = 0;
  int dir = +1;
  switch (find_type) {
    case kFindFirst: start = 0; dir = +1; break;
    case kFindLast: start = n - 1; dir = -1; break;
    // FindNext from EOF starts at n and FindPrev from BOF at -1; the loop then does not run and
    // the find returns false.
    case kFindNext: start = where_ == Where::kRow ? pos_ + 1 : (where_ == Where::kBOF ? 0 : n); dir = +1; break;
    case kFindPrev: start = where_ == Where::kRow ? pos_ - 1 : (where_ == Where::kEOF ? n - 1 : -1); dir = -1; break;
  }
  for (long i = start; i >= 0 && i < n; i += dir) {
    if (!deleted_[i] && matching.count(keyset_[i])) {
      DiscardEdit();
      // GoTo may find the row gone, flag it and move on, so the match counts only if the set
      // landed exactly on i; otherwise the scan continues.
      GoTo(i, dir);
      if (where_ == Where::kRow && pos_ == i) return true;
    }
  }
  return false;  // the current row stays where it was
}

// A bookmark is the current rowid and needs a row that is present and not deleted.
Bookmark Recordset::GetBookmark() const {
  RequireCurrent();
  return Bookmark{keyset_[pos_]};
}

// Linear search of the keyset. A rowid that is not in it, such as Bookmark{999} or a row filtered
// out, gives kErrInvalidBookmark; a flagged row gives kErrRecordDeleted. A row missing on load is
// flagged before the throw, and the position only changes on success.
void Recordset::SetBookmark(const Bookmark& bookmark) {
  RequireOpen();
  if (bookmark.empty()) throw DaoException(kErrInvalidBookmark, "not a valid bookmark");
  auto it = std::find(keyset_.begin(), keyset_.end(), *bookmark.rowid);
  if (it == keyset_.end()) throw DaoException(kErrInvalidBookmark, "not a valid bookmark");
  long index = static_cast<long>(it - keyset_.begin());
  if (deleted_[index]) throw DaoException(kErrRecordDeleted, "record is deleted");
  DiscardEdit();
  if (!LoadRow(keyset_[index])) {
    MarkDeleted(index);
    throw DaoException(kErrRecordDeleted, "record is deleted");
  }
  where_ = Where::kRow;
  pos_ = index;
  current_deleted_ = false;
}

long Recordset::GetAbsolutePosition() const {
  RequireOpen();
  if (where_ != Where::kRow || current_deleted_) return -1;
  // The position is zero-based and counts live rows before pos_. With index 1 deleted, the row at
  // index 3 reports 2.
  return static_cast<long>(std::count(deleted_.begin(), deleted_.begin() + pos_, false));
}

// position counts live rows. Because live_rows_ always equals the number of unflagged entries, any
// position that passes the range check is found by the loop.
void Recordset::SetAbsolutePosition(long position) {
  RequireOpen();
  if (position < 0 || position >= GetRecordCount()) {
    throw DaoException(kErrInvalidArgument, "absolute position out of range: " + std::to_string(position));
  }
  long seen = -1;
  for (long i = 0; i < static_cast<long>(keyset_.size()); ++i) {
    if (deleted_[i]) continue;
    if (++seen == position) {
      DiscardEdit();
      if (!LoadRow(keyset_[i])) {
        MarkDeleted(i);
        throw DaoException(kErrRecordDeleted, "record is deleted");
      }
      where_ = Where::kRow;
      pos_ = i;
      current_deleted_ = false;
      return;
    }
  }
}

Value Recordset::GetFieldValue(std::string_view field) const {
  int i = ColumnIndex(field);
  // During AddNew or Edit no current row is required: the pending values are returned.
  if (edit_mode_ == kEditNone) RequireCurrent();
  return CurrentValue(i);
}

// For a bound column the member is updated too, and StoreMember resets its loaded value, so
// CurrentValue returns exactly the value given here. "nr" = 3 sets m_Nr to 3.
void Recordset::SetFieldValue(std::string_view field, const Value& value) {
  int i = ColumnIndex(field);
  if (edit_mode_ == kEditNone) throw DaoException(kErrUpdateWithoutEdit, "update without AddNew or Edit");
  values_[i] = value;
  if (int bi = binding_of_column_[i]; bi >= 0) StoreMember(bindings_[bi], value);
}

// The qualified call bypasses any override of SetFieldValue.
void Recordset::SetFieldNull(std::string_view field) { Recordset::SetFieldValue(field, Value()); }

// The position is left as it is, so after Update the previous current row is reloaded; AddNew also
// works at BOF or EOF. original_ is all null, so any member the caller sets becomes dirty.
void Recordset::AddNew() {
  RequireOpen();
  if (type_ == kOpenSnapshot) throw DaoException(kErrInvalidArgument, "a snapshot cannot be updated");
  edit_mode_ = kEditNone;
  values_.assign(columns_.size(), Value());
  PushToMembers();
  original_ = values_;
  edit_mode_ = kEditAdd;
}

// Requires a present, undeleted row. A row that vanished is flagged, and current_deleted_ makes
// later calls report no current record.
void Recordset::Edit() {
  RequireCurrent();
  if (type_ == kOpenSnapshot) throw DaoException(kErrInvalidArgument, "a snapshot cannot be updated");
  // Start from what is stored now, not from what was read a while ago.
  if (!LoadRow(keyset_[pos_])) {
    MarkDeleted(pos_);
    current_deleted_ = true;
    throw DaoException(kErrRecordDeleted, "record is deleted");
  }
  // original_ holds the freshly stored values, so only changes made after Edit count as dirty.
  original_ = values_;
  edit_mode_ = kEditInProgress;
}

// Only text values are checked, and only against columns with a declared length above 0. The
// length is counted in code points. Example: a 37-character name for VARCHAR(20) throws
// kErrFieldTooSmall.
void Recordset::CheckLengths(const RowValues& row) const {
  for (const auto& [name, value] : row) {
    if (!value.IsText()) continue;
    for (const auto& c : columns_) {
      if (c.name == name && c.max_length > 0 && Utf8Length(value.AsText()) > static_cast<size_t>(c.max_length)) {
        throw DaoException(kErrFieldTooSmall,
                           "the field " + name + " is too small for the data (" + std::to_string(c.max_length) + ")");
      }
    }
  }
}

// full holds every column and is passed to OnBeforeWrite; dirty holds only the columns that differ
// from original_, and only those are written.
void Recordset::Update() {
  RequireOpen();
  if (edit_mode_ == kEditNone) throw DaoException(kErrUpdateWithoutEdit, "update without AddNew or Edit");
  RowValues dirty, full;
  for (size_t i = 0; i < columns_.size(); ++i) {
    Value v = CurrentValue(static_cast<int>(i));
    full.emplace_back(columns_[i].name, v);
    if (!(v == original_[i])) dirty.emplace_back(columns_[i].name, v);
  }
  // The length check runs before any transaction starts, so a refusal writes nothing and leaves
  // the edit open for CancelUpdate.
  CheckLengths(dirty);
  std::optional<int64_t> rowid;
  if (edit_mode_ == kEditInProgress) rowid = keyset_[pos_];

  // An Edit with no changes runs no SQL and no transaction but still sets the last-modified
  // bookmark; the members are not reloaded.
  if (edit_mode_ == kEditInProgress && dirty.empty()) {
    edit_mode_ = kEditNone;
    last_modified_ = Bookmark{rowid};
    return;
  }
  {
    // Any throw before Commit, whether from the hook, the SQL or the vanished-row check, leaves tx
    // uncommitted. The edit mode stays set, so CancelUpdate still works afterwards.
    Database::Transaction tx(*db_);
    OnBeforeWrite(*db_, rowid, full);
    std::vector<Value> params;
    std::string sql;
    // Only dirty columns are inserted, so untouched columns get the table's defaults (Aktiv 0,
    // Wert null in the tests). With nothing dirty, DEFAULT VALUES is used.
    if (edit_mode_ == kEditAdd) {
      if (dirty.empty()) {
        sql = "INSERT INTO " + QuoteIdentifier(table_) + " DEFAULT VALUES";
      } else {
        std::string names, marks;
        for (const auto& [name, value] : dirty) {
          if (!names.empty()) {
            names += ", ";
            marks += ", ";
          }
          names += QuoteIdentifier(name);
          marks += "?";
          params.push_back(value);
        }
        sql = "INSERT INTO " + QuoteIdentifier(table_) + " (" + names + ") VALUES (" + marks + ")";
      }
    } else {
      // Only changed columns are set. After Edit and m_Nr = 7 the statement is UPDATE ... SET Nr =
      // ? WHERE rowid = ?, and a stored Aktiv of -1 stays.
      sql = "UPDATE " + QuoteIdentifier(table_) + " SET ";
      bool first = true;
      for (const auto& [name, value] : dirty) {
        if (!first) sql += ", ";
        first = false;
        sql += QuoteIdentifier(name) + " = ?";
        params.push_back(value);
      }
      sql += " WHERE rowid = ?";
      params.push_back(Value(static_cast<long long>(*rowid)));
    }
    db_->Execute(sql, params);
    // Zero changed rows means the row was removed after Edit.
    if (edit_mode_ == kEditInProgress && db_->Changes() == 0) {
      throw DaoException(kErrRecordDeleted, "record is deleted");
    }
    // The new rowid is read on this connection before the commit.
    if (edit_mode_ == kEditAdd) rowid = db_->LastInsertRowid();
    tx.Commit();
  }
  last_modified_ = Bookmark{rowid};
  if (edit_mode_ == kEditAdd) {
    // A new row joins the end of the keyset; the current row stays.
    keyset_.push_back(*rowid);
    deleted_.push_back(false);
    ++live_rows_;
  }
  edit_mode_ = kEditNone;
  // Reloading puts the stored values back into the members, which AddNew had blanked: after adding
  // "Emil" the members show "Anna" again. At BOF, at EOF or on a deleted row the members are
  // cleared.
  if (where_ == Where::kRow && !current_deleted_) {
    if (!LoadRow(keyset_[pos_])) current_deleted_ = true;
  } else {
    ClearRow();
  }
}

// The position stays on the deleted row until the next move, and moves continue from pos_.
void Recordset::Delete() {
  RequireCurrent();
  if (type_ == kOpenSnapshot) throw DaoException(kErrInvalidArgument, "a snapshot cannot be updated");
  int64_t rowid = keyset_[pos_];
  {
    Database::Transaction tx(*db_);
    db_->Execute("DELETE FROM " + QuoteIdentifier(table_) + " WHERE rowid = ?", {Value(static_cast<long long>(rowid))});
    // A row already gone is flagged and reported as deleted, and the transaction is not committed.
    if (db_->Changes() == 0) {
      MarkDeleted(pos_);
      current_deleted_ = true;
      throw DaoException(kErrRecordDeleted, "record is deleted");
    }
    tx.Commit();
  }
  edit_mode_ = kEditNone;
  MarkDeleted(pos_);
  current_deleted_ = true;
}

// Nothing is written. The members get the stored row back by reload, or are cleared at BOF, at EOF
// or on a deleted row.
void Recordset::CancelUpdate() {
  RequireOpen();
  if (edit_mode_ == kEditNone) throw DaoException(kErrUpdateWithoutEdit, "CancelUpdate without AddNew or Edit");
  edit_mode_ = kEditNone;
  if (where_ == Where::kRow && !current_deleted_) {
    if (!LoadRow(keyset_[pos_])) current_deleted_ = true;
  } else {
    ClearRow();
  }
}

// Takes a new keyset with the current filter and sort and moves to its first row; adds by others
// become visible and deletion flags start over.
void Recordset::Requery() {
  RequireOpen();
  LoadKeyset();
}

}  // namespace kzv::dao
