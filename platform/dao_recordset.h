// A dynaset over one SQLite table: the row ids that match the filter are
// taken, in sort order, when the set is opened or requeried (the keyset);
// moving loads the current values of that row, so changes by others show,
// rows added by others appear only after a requery, and rows that vanished
// are skipped. Fields are bound to member variables of derived classes the
// way record classes bind their columns; changed members are written by
// Update, one transaction per Update or Delete.
//
// Not thread-safe. KZV's recordsets reach it only from the user-interface
// thread (kzv/database marshals every other caller there).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dao_criteria.h"
#include "platform/dao_database.h"
#include "platform/dao_value.h"

namespace kzv::dao {

// Numbers as the old engine had them.
enum OpenType : short { kOpenTable = 1, kOpenDynaset = 2, kOpenSnapshot = 4 };
enum EditMode : short { kEditNone = 0, kEditInProgress = 1, kEditAdd = 2 };
enum FindType : short { kFindFirst = 0, kFindNext = 1, kFindPrev = 2, kFindLast = 3 };

// One column's new value as Update is about to write it.
using RowValues = std::vector<std::pair<std::string, Value>>;
const Value* FindValue(const RowValues& row, std::string_view column);

class Recordset {
 public:
  // Without a database the recordset opens GetDefaultDBName() itself.
  explicit Recordset(Database* db);
  Recordset(const Recordset&) = delete;
  Recordset& operator=(const Recordset&) = delete;
  virtual ~Recordset();

  // `sql` names the table ("[Kassierer]" or "Kassierer"); empty means
  // GetDefaultSQL(). Statements other than a table name are refused.
  virtual void Open(short open_type = kOpenDynaset, const std::string& sql = {}, int options = 0);
  virtual void Close();
  virtual bool IsOpen() const;
  virtual bool IsBOF() const;
  virtual bool IsEOF() const;
  virtual bool IsDeleted() const;
  virtual bool IsFieldDirty(std::string_view field) const;
  virtual bool IsFieldNull(std::string_view field) const;
  virtual bool IsFieldNullable(std::string_view field) const;
  virtual std::string GetName() const;
  virtual short GetType() const;
  virtual std::string GetSQL() const;
  virtual short GetEditMode() const;
  virtual Bookmark GetLastModifiedBookmark() const;
  virtual long GetRecordCount() const;
  virtual void MoveNext();
  virtual void MovePrev();
  virtual void MoveFirst();
  virtual void MoveLast();
  virtual void Move(long rows);
  virtual bool FindNext(const Criteria& criteria);
  virtual bool FindPrev(const Criteria& criteria);
  virtual bool FindFirst(const Criteria& criteria);
  virtual bool FindLast(const Criteria& criteria);
  virtual bool Find(short find_type, const Criteria& criteria);
  virtual Bookmark GetBookmark() const;
  virtual void SetBookmark(const Bookmark& bookmark);
  virtual void AddNew();
  virtual void Edit();
  virtual void Update();
  virtual void Delete();
  virtual void CancelUpdate();
  virtual void Requery();
  virtual long GetAbsolutePosition() const;  // -1 without a current row
  virtual void SetAbsolutePosition(long position);

  virtual std::string GetDefaultDBName() const;
  virtual std::string GetDefaultSQL() const;

  // Filter and sort take effect at the next Open or Requery. The sort is a
  // list of column names, each optionally followed by ASC or DESC.
  void SetFilter(Criteria filter) { filter_ = std::move(filter); }
  const Criteria& GetFilter() const { return filter_; }
  void SetSort(std::string sort) { sort_ = std::move(sort); }
  const std::string& GetSort() const { return sort_; }

  // Any column, bound or not, of the current row (or the row being edited).
  virtual Value GetFieldValue(std::string_view field) const;
  virtual void SetFieldValue(std::string_view field, const Value& value);  // while editing
  virtual void SetFieldNull(std::string_view field);

  Database* database() const { return db_; }

 protected:
  // Record classes bind their columns in the constructor; the columns must
  // exist when the set is opened.
  void BindText(const char* column, std::string* member);
  void BindLong(const char* column, int32_t* member);
  void BindBool(const char* column, bool* member);
  void BindByte(const char* column, uint8_t* member);
  void BindBytes(const char* column, Bytes* member);

  // Runs inside the write transaction before an insert (rowid empty) or an
  // update; throwing refuses the write and rolls it back.
  virtual void OnBeforeWrite(Database& db, std::optional<int64_t> rowid, const RowValues& row);

 private:
  enum class Kind { kText, kLong, kBool, kByte, kBytes };
  struct Binding {
    std::string column;  // as bound
    Kind kind;
    void* member;
    int index = -1;      // into columns_ after Open
    Value loaded;        // member's value as last loaded
  };
  enum class Where { kBOF, kEOF, kRow };

  void RequireOpen() const;
  void RequireCurrent() const;
  int ColumnIndex(std::string_view field) const;  // throws kErrItemNotFound
  Value MemberValue(const Binding& b) const;
  void StoreMember(Binding& b, const Value& v);
  Value CurrentValue(int column) const;
  void PushToMembers();
  void ClearRow();
  bool LoadRow(int64_t rowid);  // false when the row is gone
  void LoadKeyset();
  void GoTo(long index, int direction);  // first live row from index on
  void DiscardEdit();
  void MarkDeleted(long index);
  bool DoFind(short find_type, const Criteria& criteria);
  void CheckLengths(const RowValues& row) const;

  Database* db_;
  std::unique_ptr<Database> own_db_;
  bool open_ = false;
  short type_ = kOpenDynaset;
  std::string table_;
  std::vector<ColumnInfo> columns_;
  std::string select_row_sql_;
  std::vector<Binding> bindings_;
  std::vector<int> binding_of_column_;  // -1 when unbound

  std::vector<int64_t> keyset_;
  std::vector<bool> deleted_;
  long live_rows_ = 0;  // keyset rows not deleted
  Where where_ = Where::kBOF;
  long pos_ = -1;
  bool current_deleted_ = false;

  std::vector<Value> values_;    // current row as loaded (or set)
  std::vector<Value> original_;  // at Edit/AddNew, for dirty checks
  short edit_mode_ = kEditNone;
  Bookmark last_modified_;

  Criteria filter_;
  std::string sort_;
};

}  // namespace kzv::dao
