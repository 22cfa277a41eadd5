/*
 * Checks the record language end to end. The default user record must be written byte for byte and
 * read back over changed fields. Float values must keep their exact form through a parse and
 * rewrite. The tokenizer and the parser are checked case by case against kinds and status codes. A
 * schema using a type from an outer scope must round-trip with nested multiplets, and strings that
 * would not read back must make writing throw.
 */
#include "brel/records/record_language.h"

#include <gtest/gtest.h>

#include <string>

#include "brel/records/failure.h"
#include "brel/records/minutia_list.h"
#include "brel/records/user_data.h"

namespace brel {
namespace {

// A non-zero ToRecord result fails the calling test, but the text is still returned.
std::string TextOf(FingerprintObject& record) {
  FingerprintObject plain;
  EXPECT_EQ(record.ToRecord(plain), 0);
  return std::string(plain.data().Text());
}

TEST(RecordLanguage, DefaultUserRecordIsWrittenByteForByteAndReadsBack) {
  UserDataObject user;
  // Members come out in declaration order; each string is quoted and followed by a blank before
  // its ';', the Integer 0 is written " 0 " and the closing brace follows it on the same line.
  const std::string expected =
      "Record key\r\n{\r\nRecord KeyType\r\n{\r\n"
      "Type String VorName\r\nType String NachName\r\nType String ID\r\nType String Finger\r\n"
      "Type String DynLimit\r\nType String Kommentar\r\nType Integer MaxVariant\r\n}\r\n"
      "RecordData KeyType 0\r\n{\r\n"
      "\"VORNAME\" ;\"NACHNAME\" ;\"0\" ;\"1\" ;\"-1\" ;\"no comment\" ; 0 }\r\n}\r\n";
  FingerprintObject plain;
  ASSERT_EQ(user.ToRecord(plain), 0);
  EXPECT_EQ(plain.data().Text(), expected);
  EXPECT_EQ(plain.data().length(), static_cast<int32_t>(expected.size() + 1));  // with its NUL
  // The tag is the schema's record name and the name is the instance of its data node, "0" here.
  EXPECT_EQ(plain.tag(), "key");
  EXPECT_EQ(plain.name(), "0");

  UserDataObject back;
  // The fields start off their defaults so the checks below prove ParseData overwrote them:
  // MaxVariant goes from 9 back to the stored 0.
  back.VorName = "changed";
  back.MaxVariant = 9;
  ASSERT_EQ(back.ParseData(plain, nullptr), 0);
  EXPECT_EQ(back.VorName, "VORNAME");
  EXPECT_EQ(back.NachName, "NACHNAME");
  EXPECT_EQ(back.ID, "0");
  EXPECT_EQ(back.Finger, "1");
  EXPECT_EQ(back.DynLimit, "-1");
  EXPECT_EQ(back.Kommentar, "no comment");
  EXPECT_EQ(back.MaxVariant, 0);
  EXPECT_EQ(back.name(), "0");
  EXPECT_EQ(TextOf(back), expected);
}

TEST(RecordLanguage, MinutiaElementAndFloatFormatsAndReparse) {
  MinutiaList list;
  MinutiaRecord m;
  m.Set(120, 88, 45, 6, 70, 1);
  list.Append(m);
  const std::string text = TextOf(list);
  // Integers are written " %d " and separated by ';'; the last four members, not given to Set, are
  // written as 0.
  EXPECT_NE(text.find("{\r\n 120 ; 88 ; 45 ; 6 ; 70 ; 1 ; 0 ; 0 ; 0 ; 0 }\r\n"), std::string::npos) << text;

  int status = -1;
  auto root = rl::Parse("Record f { Record T { Type Float V } RecordData T - { } }", &status);
  ASSERT_TRUE(root) << status;
  rl::RecordData* data = root->FirstDataNode()->AsRecordData();
  // Adds one value node per member, so child(0) is the Float V.
  data->MakeValueNodes();
  data->child(0)->AsValue()->SetFloat(180.0f);
  // 180 in the " %6e " form: six digits after the point and a two-digit exponent.
  EXPECT_EQ(data->child(0)->WriteText(""), " 1.800000e+02 ");
  const std::string written = root->WriteText("");
  auto again = rl::Parse(written, &status);
  ASSERT_TRUE(again) << status;
  float v = 0;
  ASSERT_TRUE(again->FirstDataNode()->child(0)->AsValue()->GetFloat(&v));
  EXPECT_EQ(v, 180.0f);
  EXPECT_EQ(again->WriteText(""), written);
}

TEST(RecordLanguage, Tokenizer) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, int>> tokens;
  };
  // Keywords match only case-exactly and as whole tokens, so "Recordkey", "record" and
  // "EndOfKeywords" are words; a quoted string keeps blanks, braces and ';'; braces and ';' end a
  // word without blanks; a leading tab stays part of the word while CR LF separates; an
  // unterminated string and blank text give kEnd with empty text.
  const Case cases[] = {
      {"Recordkey", {{"Recordkey", rl::kWord}}},
      {"record Record", {{"record", rl::kWord}, {"Record", rl::kRecord}}},
      {"\"a b{;}\"x", {{"a b{;}", rl::kWord}, {"x", rl::kWord}}},
      {"a{b}c;d", {{"a", 15}, {"{", 6}, {"b", 15}, {"}", 7}, {"c", 15}, {";", 8}, {"d", 15}}},
      {"\ttab\r\nEndOfKeywords", {{"\ttab", rl::kWord}, {"EndOfKeywords", rl::kWord}}},
      {"\"open", {{"", rl::kEnd}}},
      {"   ", {{"", rl::kEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t pos = 0;
    for (const auto& [text, kind] : c.tokens) {
      const rl::Token t = rl::NextToken(c.text, pos);
      EXPECT_EQ(t.text, text);
      EXPECT_EQ(t.kind, kind);
    }
  }
}

TEST(RecordLanguage, ParseStatuses) {
  // Nests 100 declarations, beyond kMaxDepth of 64, which must give kSyntax.
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "Record r" + std::to_string(i) + " { ";
    return s + std::string(100, '}');
  }();
  struct Case {
    std::string text;
    int status;
  };
  // 1 is kUnexpected for a stray ';'; unknown types, Extern or Registered without outer scope,
  // Integers that are not whole or leave the 32-bit range, values beyond the members and stray
  // words after multiplet elements all give 8.
  const Case cases[] = {
      {"Type Integer X", 0},
      {"Record k { Type String S  RecordData k - { } }", 8},  // a record data needs a record type
      {"Record k { Record T { Type String S } RecordData T - { \"a b;{}\" } }", 0},
      {"Record k { Record T { Type String S } RecordData T - { \"a", 8},
      {"RecordData T - { }", 8},
      {"Recordkey { }", 8},
      {"record key { }", 8},
      {"Record k { ; }", 1},
      {"Record k { Unknown x }", 8},
      {"Record k { Multiplet Unknown x }", 8},
      {"Record k { Type Extern Outside }", 8},
      {"Record k { Type Registered Outside }", 8},
      {"Record k { Type Bogus X }", 8},
      {"Record k { Record T { Type Integer I } RecordData T - { 12abc } }", 8},
      {"Record k { Record T { Type Integer I } RecordData T - { 99999999999 } }", 8},
      {"Record k { Record T { Type Integer I } RecordData T - { -2147483648 } }", 0},
      {"Record k { Record T { Type Float F } RecordData T - { 1.5e3 } }", 0},
      {"Record k { Record T { Type Float F } RecordData T - { x1 } }", 8},
      {"Record k { Record T { Type Integer I } RecordData T - { 1 x } }", 8},
      {"Record k { Record T { Type Integer I } MultipletData T - { { 1 } { 2 } x } }", 8},
      {"Record k { Record T { Type Integer I } RecordData T - { TypeData I { n \"5\" } } }", 0},
      {"Record k { TypeData Record T { } }", 0},
      {deep, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int status = -1;
    auto root = rl::Parse(c.text, &status);
    EXPECT_EQ(status, c.status);
    // A tree comes back exactly when the status is kOk.
    EXPECT_EQ(root != nullptr, c.status == 0);
  }
}

TEST(RecordLanguage, NestedRecordsMultipletsAndOuterScopeRoundTrip) {
  int status = -1;
  // This outer scope declares P, so "Type Extern P" below resolves; it is needed again for the
  // reparse.
  auto outer = rl::Parse("Record o { Record P { Type Integer X  Type Integer Y } }", &status);
  ASSERT_TRUE(outer);
  const std::string text =
      "Record r { Type Extern P  Record F { P Start  Multiplet P Middle } "
      "MultipletData F - { { { 1 ; 2 } ; { { 3 ; 4 } { 5 ; 6 } } } } }";
  auto root = rl::Parse(text, &status, outer->AsRecordDeclaration());
  ASSERT_TRUE(root) << status;
  const std::string written = root->WriteText("");
  // A value after ';' starts on the line of the ';', and multiplet elements follow each other
  // without separator.
  EXPECT_EQ(written,
            "Record r\r\n{\r\nType Extern P\r\nRecord F\r\n{\r\nP Start\r\nMultiplet P Middle\r\n}\r\n"
            "MultipletData F -\r\n{\r\n{\r\n{\r\n 1 ; 2 }\r\n;{\r\n{\r\n 3 ; 4 }\r\n{\r\n 5 ; 6 }\r\n}\r\n}\r\n}\r\n}\r\n");
  auto again = rl::Parse(written, &status, outer->AsRecordDeclaration());
  ASSERT_TRUE(again) << status << "\n" << written;
  EXPECT_EQ(again->WriteText(""), written);
  rl::MultipletData* list = again->FirstDataNode()->AsMultipletData();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->child_count(), 1u);
  rl::Node* element = list->child(0);
  ASSERT_EQ(element->child_count(), 2u);
  EXPECT_EQ(element->child(0)->name(), "Start");
  EXPECT_EQ(element->child(1)->name(), "Middle");
  EXPECT_EQ(element->child(1)->child_count(), 2u);
  int32_t v = 0;
  // child(1)->child(1) is the second element of Middle, {5 ; 6}.
  ASSERT_TRUE(element->child(1)->child(1)->child(0)->AsValue()->GetInt(&v));
  EXPECT_EQ(v, 5);
}

TEST(RecordLanguage, ChildWalkStatusesAndFindIsCaseSensitive) {
  int status = -1;
  auto root = rl::Parse("Record k { Type String A  Type String B }", &status);
  ASSERT_TRUE(root);
  // NextChild before any FirstChild gives kNextBeforeFirst; past the last child it gives kNoMore.
  EXPECT_EQ(root->NextChild(&status), nullptr);
  EXPECT_EQ(status, rl::kNextBeforeFirst);
  EXPECT_EQ(root->FirstChild(&status)->name(), "A");
  EXPECT_EQ(root->NextChild(&status)->name(), "B");
  EXPECT_EQ(root->NextChild(&status), nullptr);
  EXPECT_EQ(status, rl::kNoMore);
  EXPECT_TRUE(root->FindChild("A"));
  EXPECT_FALSE(root->FindChild("a"));
  auto empty = rl::Parse("Record k { }", &status);
  EXPECT_EQ(empty->FirstChild(&status), nullptr);
  EXPECT_EQ(status, rl::kNoMore);
}

TEST(RecordLanguage, StringsThatCannotBeReadBackAreRefused) {
  UserDataObject user;
  // A double quote inside a string could not be quoted, so ToRecord throws a Failure with kBadId
  // instead of writing.
  user.Kommentar = "say \"hi\"";
  FingerprintObject plain;
  try {
    user.ToRecord(plain);
    FAIL() << "written unreadable";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, code::kBadId);
  }
  user.Kommentar = "ok";
  // An instance name with a blank would read back as two words, so writing throws as well.
  user.set_name("two words");
  EXPECT_THROW(user.ToRecord(plain), Failure);
}

}  // namespace
}  // namespace brel
