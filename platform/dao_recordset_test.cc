/*
 * Google Test cases that create a fresh SQLite file for each test in a temporary directory, make a
 * Person table and drive PersonSet, a Recordset that binds four members, through navigation,
 * editing, keyset behaviour, filters, finds and hostile text. ErrorCode turns a thrown
 * DaoException into its code, with 0 meaning none was thrown, so expectations compare codes. Other
 * tests call Database::Open and Create directly and check the journal mode, the sync level,
 * refusal of foreign files, file permissions and cleanup after a failed creation.
 */
#include "platform/dao_recordset.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dao_error.h"

namespace kzv::dao {
namespace {

namespace fs = std::filesystem;

// mkdtemp creates a uniquely named directory, and the destructor removes it with everything
// inside.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, hence the mutable buffer from data().
    std::string tmpl = (fs::temp_directory_path() / "kzv-dao-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binds its columns in the constructor, before Open resolves them. The bracketed default name
// shows that Open strips brackets.
class PersonSet : public Recordset {
 public:
  explicit PersonSet(Database* db) : Recordset(db) {
    BindText("Name", &m_Name);
    BindLong("Nr", &m_Nr);
    BindBool("Aktiv", &m_Aktiv);
    BindByte("Wert", &m_Wert);
  }
  std::string GetDefaultSQL() const override { return "[Person]"; }

  std::string m_Name;
  int32_t m_Nr = 0;
  bool m_Aktiv = false;
  uint8_t m_Wert = 0;
  // When set, OnBeforeWrite throws kErrDuplicateValue inside the write transaction, so the tests
  // can show the write is rolled back.
  bool refuse_writes = false;

 protected:
  void OnBeforeWrite(Database&, std::optional<int64_t>, const RowValues&) override {
    if (refuse_writes) throw DaoException(kErrDuplicateValue, "refused");
  }
};

// Exceptions of other types propagate and fail the test.
int ErrorCode(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const DaoException& e) {
    return e.code();
  }
  return 0;
}

class RecordsetTest : public ::testing::Test {
 protected:
  // Name VARCHAR(20) gives CheckLengths a limit. Aktiv NOT NULL DEFAULT 0 makes IsFieldNullable
  // false and supplies 0 when an insert leaves it out.
  void SetUp() override {
    file_ = dir_.path() / "test.mdb";
    db_ = Database::Create(file_);
    db_->Execute("CREATE TABLE Person (Name VARCHAR(20), Nr INTEGER, Aktiv BOOLEAN NOT NULL DEFAULT 0, Wert TINYINT)");
    db_->InvalidateSchema();
  }

  // Only Name and Nr are set, so Aktiv takes its default and Wert stays null.
  void AddRows(std::initializer_list<std::pair<const char*, int>> rows) {
    for (auto [name, nr] : rows) db_->Execute("INSERT INTO Person (Name, Nr) VALUES (?, ?)", {name, nr});
  }

  // The guard is needed because MoveFirst throws on an empty set. The walk relies on MoveNext from
  // the last row reaching EOF.
  std::vector<std::string> WalkNames(PersonSet& set) {
    std::vector<std::string> names;
    if (set.IsBOF() && set.IsEOF()) return names;
    set.MoveFirst();
    while (!set.IsEOF()) {
      names.push_back(set.m_Name);
      set.MoveNext();
    }
    return names;
  }

  // Counts through db_ directly, independent of any recordset's keyset.
  long CountRows() { return static_cast<long>(db_->QueryValue("SELECT count(*) FROM Person").AsInteger()); }

  TempDir dir_;
  fs::path file_;
  std::unique_ptr<Database> db_;
};

TEST_F(RecordsetTest, EmptySetIsAtBothEndsAndRefusesMoves) {
  PersonSet set(db_.get());
  set.Open();
  EXPECT_TRUE(set.IsBOF());
  EXPECT_TRUE(set.IsEOF());
  EXPECT_EQ(set.GetRecordCount(), 0);
  EXPECT_EQ(set.GetAbsolutePosition(), -1);
  EXPECT_EQ(ErrorCode([&] { set.MoveNext(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorCode([&] { set.MoveFirst(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorCode([&] { set.Edit(); }), kErrNoCurrentRecord);
  EXPECT_EQ(ErrorCode([&] { set.Update(); }), kErrUpdateWithoutEdit);
  // A find on an empty set returns false instead of throwing.
  EXPECT_FALSE(set.FindFirst(Field("Nr") == 1));
}

TEST_F(RecordsetTest, MovesPositionsAndBookmarks) {
  AddRows({{"Anna", 1}, {"Bert", 2}, {"Carl", 3}, {"Dora", 4}});
  PersonSet set(db_.get());
  set.Open();
  EXPECT_FALSE(set.IsBOF());
  EXPECT_EQ(set.m_Name, "Anna");
  EXPECT_EQ(set.GetRecordCount(), 4);
  EXPECT_EQ(WalkNames(set), (std::vector<std::string>{"Anna", "Bert", "Carl", "Dora"}));
  EXPECT_TRUE(set.IsEOF());
  // MoveNext at EOF throws, while MovePrev from EOF returns to the last row.
  EXPECT_EQ(ErrorCode([&] { set.MoveNext(); }), kErrNoCurrentRecord);
  set.MovePrev();
  EXPECT_EQ(set.m_Name, "Dora");
  set.MoveFirst();
  set.MovePrev();
  EXPECT_TRUE(set.IsBOF());
  EXPECT_FALSE(set.IsEOF());
  EXPECT_EQ(ErrorCode([&] { set.MovePrev(); }), kErrNoCurrentRecord);
  set.MoveNext();
  EXPECT_EQ(set.m_Name, "Anna");

  set.Move(2);
  EXPECT_EQ(set.m_Name, "Carl");
  EXPECT_EQ(set.GetAbsolutePosition(), 2);
  Bookmark carl = set.GetBookmark();
  set.Move(-2);
  EXPECT_EQ(set.m_Name, "Anna");
  // Moving past the end lands on EOF instead of throwing.
  set.Move(10);
  EXPECT_TRUE(set.IsEOF());
  set.SetBookmark(carl);
  EXPECT_EQ(set.m_Name, "Carl");
  set.SetAbsolutePosition(3);
  EXPECT_EQ(set.m_Name, "Dora");
  set.MoveLast();
  EXPECT_EQ(set.m_Name, "Dora");
  EXPECT_EQ(ErrorCode([&] { set.SetBookmark(Bookmark{}); }), kErrInvalidBookmark);
  EXPECT_EQ(ErrorCode([&] { set.SetBookmark(Bookmark{999}); }), kErrInvalidBookmark);
  // Position 4 equals the record count, one past the last valid position, 3.
  EXPECT_EQ(ErrorCode([&] { set.SetAbsolutePosition(4); }), kErrInvalidArgument);
}

TEST_F(RecordsetTest, AddNewEditUpdateDeleteAndCancel) {
  AddRows({{"Anna", 1}, {"Bert", 2}});
  PersonSet set(db_.get());
  set.Open();

  // A new row joins the end; the row that was current stays current.
  set.AddNew();
  EXPECT_EQ(set.GetEditMode(), kEditAdd);
  EXPECT_TRUE(set.IsFieldNull("Name"));
  set.m_Name = "Emil";
  set.m_Nr = 5;
  EXPECT_TRUE(set.IsFieldDirty("Name"));
  // Wert was never assigned after AddNew, so it is not dirty and is not inserted.
  EXPECT_FALSE(set.IsFieldDirty("Wert"));
  set.Update();
  EXPECT_EQ(set.GetEditMode(), kEditNone);
  // The row that was current before AddNew is reloaded by Update.
  EXPECT_EQ(set.m_Name, "Anna");
  EXPECT_EQ(set.GetRecordCount(), 3);
  set.SetBookmark(set.GetLastModifiedBookmark());
  EXPECT_EQ(set.m_Name, "Emil");
  EXPECT_EQ(set.m_Nr, 5);
  EXPECT_TRUE(set.IsFieldNull("Wert"));  // never set, so not written
  EXPECT_FALSE(set.IsFieldNullable("Aktiv"));

  set.Edit();
  set.m_Wert = 200;
  set.Update();
  EXPECT_EQ(db_->QueryValue("SELECT Wert FROM Person WHERE Name='Emil'").AsInteger(), 200);

  set.Edit();
  set.m_Name = "Egon";
  set.CancelUpdate();
  EXPECT_EQ(set.m_Name, "Emil");
  EXPECT_EQ(db_->QueryValue("SELECT count(*) FROM Person WHERE Name='Egon'").AsInteger(), 0);

  // Delete keeps the position on a deleted row until the next move.
  set.MoveFirst();
  set.Delete();
  EXPECT_TRUE(set.IsDeleted());
  EXPECT_EQ(ErrorCode([&] { set.Edit(); }), kErrNoCurrentRecord);
  set.MoveNext();
  EXPECT_EQ(set.m_Name, "Bert");
  EXPECT_EQ(set.GetRecordCount(), 2);
  EXPECT_EQ(WalkNames(set), (std::vector<std::string>{"Bert", "Emil"}));

  // The log export's "delete every row" walk ends.
  set.MoveFirst();
  // Each Delete leaves the position on the removed row, and MoveNext steps from there, so the loop
  // ends at EOF.
  while (!set.IsEOF()) {
    set.Delete();
    set.MoveNext();
  }
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(RecordsetTest, KeysetIsTakenAtOpenAndRequery) {
  AddRows({{"Anna", 1}, {"Bert", 2}, {"Carl", 3}});
  PersonSet set(db_.get());
  set.Open();
  // A second recordset on the same connection: its added row is missing from set's keyset, and its
  // deleted row shows up as missing when set loads it.
  PersonSet other(db_.get());
  other.Open();
  other.AddNew();
  other.m_Name = "Dora";
  other.Update();
  other.FindFirst(Field("Name") == "Bert");
  other.Delete();
  // A direct write is seen by set at its next load, as m_Nr 30 shows.
  db_->Execute("UPDATE Person SET Nr = 30 WHERE Name = 'Carl'");

  // Added rows wait for a requery, vanished rows are skipped, changed
  // values show at once.
  EXPECT_EQ(WalkNames(set), (std::vector<std::string>{"Anna", "Carl"}));
  set.MoveLast();
  EXPECT_EQ(set.m_Nr, 30);
  set.Requery();
  EXPECT_EQ(WalkNames(set), (std::vector<std::string>{"Anna", "Carl", "Dora"}));
}

TEST_F(RecordsetTest, FilterSortAndFinds) {
  AddRows({{"Anna", 1}, {"Bert", 2}, {"Carl", 1}, {"Dora", 2}, {"Emil", 1}});
  PersonSet set(db_.get());
  set.SetFilter(Field("Nr") == 1);
  set.SetSort("[Name] DESC");
  set.Open();
  // The filter keeps Nr 1 and the sort puts names in reverse, giving Emil, Carl, Anna.
  EXPECT_EQ(WalkNames(set), (std::vector<std::string>{"Emil", "Carl", "Anna"}));
  set.SetFilter({});
  set.SetSort("Nr ASC, Name DESC");
  set.Requery();
  // Nr ascending, then names descending within each Nr.
  EXPECT_EQ(WalkNames(set), (std::vector<std::string>{"Emil", "Carl", "Anna", "Dora", "Bert"}));

  auto nr2 = Field("Nr") == 2;
  EXPECT_TRUE(set.FindFirst(nr2));
  EXPECT_EQ(set.m_Name, "Dora");
  EXPECT_TRUE(set.FindNext(nr2));
  EXPECT_EQ(set.m_Name, "Bert");
  // Bert is the last row with Nr 2, so FindNext finds nothing more.
  EXPECT_FALSE(set.FindNext(nr2));
  EXPECT_EQ(set.m_Name, "Bert");  // a failed find leaves the row where it was
  EXPECT_TRUE(set.FindPrev(nr2));
  EXPECT_EQ(set.m_Name, "Dora");
  EXPECT_TRUE(set.FindLast(Field("Nr") == 1));
  EXPECT_EQ(set.m_Name, "Anna");
  EXPECT_TRUE(set.Find(kFindFirst, Field("Name") >= "C" && !(Field("Name") == "Emil")));
  EXPECT_EQ(set.m_Name, "Carl");

  // The first two are refused by the direction check and the third as an unknown column. CountRows
  // afterwards shows the DROP never ran.
  for (const char* bad : {"Name; DROP TABLE Person", "Name DESCENDING", "Unbekannt"}) {
    set.SetSort(bad);
    EXPECT_NE(ErrorCode([&] { set.Requery(); }), 0) << bad;
  }
  set.SetSort("");
  // A quote-laden field name is not a column, so the find throws kErrItemNotFound instead of
  // reaching SQL.
  EXPECT_EQ(ErrorCode([&] { set.FindFirst(Field("Nr) OR (1") == 1); }), kErrItemNotFound);
  EXPECT_EQ(CountRows(), 5);
}

TEST_F(RecordsetTest, TypedTextCannotWidenOrBreakAFind) {
  AddRows({{"Anna", 1}, {"O'Brien", 2}, {"x' OR '1'='1", 3}});
  PersonSet set(db_.get());
  set.Open();
  const char* hostile[] = {"' OR '1'='1", "Anna' --", "Anna'; DELETE FROM Person; --", "%", "Anna\" OR \"1\"=\"1",
                           "' OR 1=1) OR ('"};
  // Each hostile string is tried both as a plain comparison and as a trimmed one, and neither may
  // match any row.
  for (const char* text : hostile) {
    EXPECT_FALSE(set.FindFirst(Field("Name") == text)) << text;
    EXPECT_FALSE(set.FindFirst(Trimmed("Name") == RightTrim(text))) << text;
  }
  // The same text as a filter gives an empty keyset.
  set.SetFilter(Field("Name") == "' OR '1'='1");
  set.Requery();
  EXPECT_EQ(set.GetRecordCount(), 0);
  set.SetFilter({});
  set.Requery();
  // Text that looks like SQL is found exactly as typed, and only then.
  EXPECT_TRUE(set.FindFirst(Field("Name") == "O'Brien"));
  EXPECT_EQ(set.m_Nr, 2);
  EXPECT_TRUE(set.FindFirst(Field("Name") == "x' OR '1'='1"));
  EXPECT_EQ(set.m_Nr, 3);
  EXPECT_EQ(CountRows(), 3);
}

TEST_F(RecordsetTest, BooleansReadNonzeroAsTrueAndWriteOneOrZero) {
  // -1 is stored raw, so the test can check that a value other than 0 or 1 survives an edit that
  // leaves it untouched.
  db_->Execute("INSERT INTO Person (Name, Aktiv) VALUES ('Alt', -1), ('Neu', 0)");
  PersonSet set(db_.get());
  set.Open();
  EXPECT_TRUE(set.m_Aktiv);
  set.Edit();
  // The member read true from -1 and its loaded value is true as well, so Aktiv is not dirty and
  // is not written.
  set.m_Nr = 7;  // the untouched flag keeps its stored value
  set.Update();
  EXPECT_EQ(db_->QueryValue("SELECT Aktiv FROM Person WHERE Name='Alt'").AsInteger(), -1);
  EXPECT_TRUE(set.FindFirst(Field("Aktiv").IsTrue()));
  EXPECT_EQ(set.m_Name, "Alt");
  EXPECT_TRUE(set.FindFirst(Field("Aktiv").IsFalse()));
  EXPECT_EQ(set.m_Name, "Neu");
  EXPECT_FALSE(set.m_Aktiv);
  set.Edit();
  set.m_Aktiv = true;
  set.Update();
  // Assigning true to the member stores 1.
  EXPECT_EQ(db_->QueryValue("SELECT Aktiv FROM Person WHERE Name='Neu'").AsInteger(), 1);
}

TEST_F(RecordsetTest, RefusedWriteLeavesNothingBehind) {
  AddRows({{"Anna", 1}});
  PersonSet set(db_.get());
  set.Open();

  set.AddNew();
  set.m_Name = "Ein viel zu langer Name fuer das Feld";
  // The length check fails before any transaction, and the edit stays open for CancelUpdate.
  EXPECT_EQ(ErrorCode([&] { set.Update(); }), kErrFieldTooSmall);
  set.CancelUpdate();

  set.refuse_writes = true;
  set.AddNew();
  set.m_Name = "Bert";
  // The hook throws inside the transaction, and CountRows shows no row was left behind.
  EXPECT_EQ(ErrorCode([&] { set.Update(); }), kErrDuplicateValue);
  set.CancelUpdate();
  set.refuse_writes = false;
  EXPECT_EQ(CountRows(), 1);

  // No transaction was left open: the next write goes through and is
  // visible to a second connection.
  set.Edit();
  set.m_Nr = 9;
  set.Update();
  // A second connection sees the committed value, so no transaction was left open.
  auto second = Database::Open(file_);
  EXPECT_EQ(second->QueryValue("SELECT Nr FROM Person").AsInteger(), 9);
}

TEST_F(RecordsetTest, OpenChecksFileTableSourceAndBoundColumns) {
  // Open on a missing file fails with kErrFileNotFound and must not create the file.
  EXPECT_EQ(ErrorCode([&] { Database::Open(dir_.path() / "fehlt.mdb"); }), kErrFileNotFound);
  EXPECT_FALSE(fs::exists(dir_.path() / "fehlt.mdb"));
  EXPECT_EQ(db_->QueryValue("PRAGMA journal_mode").AsText(), "wal");

  std::ofstream(dir_.path() / "kaputt.mdb") << "Standard Jet DB, not SQLite at all........................";
  EXPECT_NE(ErrorCode([&] { Database::Open(dir_.path() / "kaputt.mdb"); }), 0);

  PersonSet set(db_.get());
  // Open accepts a table name only: a statement is refused, and so is an unknown table, and the
  // set stays closed both times.
  EXPECT_EQ(ErrorCode([&] { set.Open(kOpenDynaset, "SELECT * FROM Person"); }), kErrInvalidArgument);
  EXPECT_EQ(ErrorCode([&] { set.Open(kOpenDynaset, "[Fehlt]"); }), kErrItemNotFound);
  EXPECT_FALSE(set.IsOpen());

  db_->Execute("CREATE TABLE Klein (Name VARCHAR(20))");
  db_->InvalidateSchema();
  // Klein lacks the bound columns Nr, Aktiv and Wert, so the binding check fails.
  EXPECT_EQ(ErrorCode([&] { set.Open(kOpenDynaset, "Klein"); }), kErrItemNotFound);

  // With no source given, the default "[Person]" is used, and GetName returns the stored spelling.
  set.Open(kOpenSnapshot);
  EXPECT_EQ(set.GetType(), kOpenSnapshot);
  EXPECT_EQ(set.GetName(), "Person");
  EXPECT_EQ(ErrorCode([&] { set.AddNew(); }), kErrInvalidArgument);
  EXPECT_EQ(ErrorCode([&] { set.Open(); }), kErrAlreadyOpen);
  set.Close();
  EXPECT_FALSE(set.IsOpen());
  EXPECT_EQ(ErrorCode([&] { (void)set.IsEOF(); }), kErrObjectClosed);
}

// Acknowledged rows must survive a power loss, not only a crash.
TEST_F(RecordsetTest, EveryConnectionSyncsEachCommit) {
  // In SQLite, synchronous level 2 is FULL, which syncs every commit; both the creating and the
  // opening connection must use it.
  EXPECT_EQ(db_->QueryValue("PRAGMA synchronous").AsInteger(), 2);
  auto second = Database::Open(file_);
  EXPECT_EQ(second->QueryValue("PRAGMA synchronous").AsInteger(), 2);
}

// A file that is not a database is refused before anything in it changes.
TEST_F(RecordsetTest, ForeignFilesAreRefusedUntouched) {
  // An empty file, a file with a foreign binary header, plain text, and the SQLite header text
  // without the rest of a database.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"leer.mdb", ""},
               {"jet.mdb", std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(2000, 'x')},
               {"text.mdb", "kein Datenbankinhalt\n"},
               {"kurz.mdb", "SQLite format 3"}};
  for (const auto& c : cases) {
    const fs::path file = dir_.path() / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    // Each file must be refused, remain byte-for-byte unchanged and gain no -wal or -shm file
    // beside it.
    EXPECT_NE(ErrorCode([&] { Database::Open(file); }), 0) << c.name;
    std::ifstream in(file, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, c.content) << c.name;
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << c.name;
    EXPECT_FALSE(fs::exists(file.string() + "-shm")) << c.name;
  }
}

// The site's database holds password hashes and cashiers: owner-only
// whatever the umask, its journal files too.
TEST_F(RecordsetTest, CreatedFilesAreOwnerOnly) {
  // umask 0 leaves the file modes to Create alone; the old mask is restored at the end.
  const mode_t old_mask = ::umask(0);
  const fs::path file = dir_.path() / "neu.mdb";
  {
    auto db = Database::Create(file);
    db->Execute("CREATE TABLE T (A INTEGER)");
    // The insert makes sure the -wal and -shm files exist before their modes are checked.
    db->Execute("INSERT INTO T VALUES (1)");
    for (const std::string suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((file.string() + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  ::umask(old_mask);
}

// A creation that fails once the file is made (here SQLite cannot make its
// journal beside it, where a folder of that name is in the way) leaves no
// file: an empty file would later open as a fresh, empty database. What
// was there before stays.
TEST_F(RecordsetTest, CreationThatFailsLeavesNoFileBehind) {
  for (const std::string suffix : {"-journal", "-wal"}) {
    SCOPED_TRACE(suffix);
    const fs::path file = dir_.path() / ("neu" + suffix + ".mdb");
    // A directory with the journal's name blocks SQLite from creating that journal.
    fs::create_directory(file.string() + suffix);
    EXPECT_THROW(Database::Create(file), DaoException);
    EXPECT_FALSE(fs::exists(file));
    for (const std::string other : {"-journal", "-wal", "-shm"}) {
      // Only the blocking directory may remain; the main file and the other side files must be
      // gone.
      EXPECT_EQ(fs::exists(file.string() + other), other == suffix) << other;
    }
    EXPECT_TRUE(fs::is_directory(file.string() + suffix));
  }
}

TEST_F(RecordsetTest, UnboundFieldsByName) {
  AddRows({{"Anna", 1}});
  PersonSet set(db_.get());
  set.Open();
  // Field names match case-insensitively and with brackets.
  EXPECT_EQ(set.GetFieldValue("[name]").AsText(), "Anna");
  EXPECT_EQ(ErrorCode([&] { set.SetFieldValue("Nr", 3); }), kErrUpdateWithoutEdit);
  set.Edit();
  // Setting a bound column by name updates its member as well.
  set.SetFieldValue("nr", 3);
  EXPECT_EQ(set.m_Nr, 3);
  set.SetFieldNull("Name");
  EXPECT_TRUE(set.IsFieldNull("Name"));
  set.Update();
  // SetFieldNull marks Name dirty, so Update writes NULL to it.
  EXPECT_TRUE(db_->QueryValue("SELECT Name FROM Person").IsNull());
  EXPECT_EQ(ErrorCode([&] { (void)set.GetFieldValue("Fehlt"); }), kErrItemNotFound);
}

}  // namespace
}  // namespace kzv::dao
