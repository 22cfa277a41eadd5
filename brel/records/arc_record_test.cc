/*
 * Exercises the archive's user list: ordering after a move, status codes for missing, null and
 * repeated users, and the end of a walk. It also checks that a stored user ID which fails
 * validation on parse gives kBadId and keeps no users.
 */
#include "brel/records/arc_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brel/records/failure.h"

namespace brel {
namespace {

// Collects the IDs in list order through the FirstUser/NextUser walk.
std::vector<std::string> Ids(ArcRecord& arc) {
  std::vector<std::string> ids;
  int status = 0;
  for (UserDataObject* u = arc.FirstUser(&status); u; u = arc.NextUser(&status)) ids.push_back(u->ID);
  return ids;
}

// The ASSERT inside this void helper returns only from the helper, not from the calling test.
void Add(ArcRecord& arc, const std::string& id) {
  auto u = std::make_unique<UserDataObject>(id, "v", "n", "1", "k");
  auto s = std::make_unique<FingerprintObjectSet>(*u);
  ASSERT_EQ(arc.AddUser(u, s), 0);
}

TEST(ArcRecord, UserListOperations) {
  ArcRecord arc;
  for (const char* id : {"A", "B", "C", "D"}) Add(arc, id);
  UserDataObject a("A", "", "", "", ""), c("C", "", "", "", ""), d("D", "", "", "", ""), x("X", "", "", "", "");
  // D is spliced in before A: {A,B,C,D} becomes {D,A,B,C}.
  EXPECT_EQ(arc.MoveUser(a, d), 0);
  EXPECT_EQ(Ids(arc), (std::vector<std::string>{"D", "A", "B", "C"}));
  // Moving a user before itself succeeds and leaves the order unchanged.
  EXPECT_EQ(arc.MoveUser(c, c), 0);
  EXPECT_EQ(arc.MoveUser(x, a), 1);
  EXPECT_EQ(arc.SetOf("C")->user_data().ID, "C");
  EXPECT_EQ(arc.RemoveUser(&c), 0);
  // The second removal finds no C and returns 1.
  EXPECT_EQ(arc.RemoveUser(&c), 1);
  EXPECT_EQ(arc.RemoveUser(nullptr), 3);
  std::unique_ptr<UserDataObject> none;
  std::unique_ptr<FingerprintObjectSet> no_set;
  EXPECT_EQ(arc.AddUser(none, no_set), 3);
  EXPECT_EQ(Ids(arc), (std::vector<std::string>{"D", "A", "B"}));
  int status = 0;
  EXPECT_EQ(arc.NextUser(&status), nullptr);  // no walk
  EXPECT_EQ(status, 1);
}

// Writes an archive as text, swaps the quoted ID for one with a hyphen, and expects parsing to
// refuse it.
TEST(ArcRecord, StoredUsersMustHaveValidIds) {
  ArcRecord arc;
  Add(arc, "Good1");
  FingerprintObject plain;
  ASSERT_EQ(arc.ToRecord(plain), 0);
  std::string text(plain.data().Text());
  const size_t at = text.find("\"Good1\"");
  ASSERT_NE(at, std::string::npos);
  // The 7 characters replaced are the quoted "Good1", quotes included; the replacement has the
  // same length.
  text.replace(at, 7, "\"Bad-1\"");
  plain.set_data(MemBlock::FromText(text));
  ArcRecord back;
  EXPECT_EQ(back.ParseData(plain, nullptr), code::kBadId);
  EXPECT_EQ(back.UserCount(), 0u);
}

}  // namespace
}  // namespace brel
