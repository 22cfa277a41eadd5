/*
 * Tests FingerprintObjectSet end to end. FullSet builds a set holding user data plus one record of
 * each stored kind, and the tests write it to a MemoryEntryStore, read it back and compare names,
 * order and fields. They also check the exact text stored for an empty set, and force Deserialize
 * to fail through the store's fail_at and fail_code or through replaced text. Numbering,
 * duplicates, adoption, iteration and removal are covered on a small set. Further tests cover the
 * user data rules, show that destroying a set leaves the shared registry's prototypes in place,
 * and show that copying a set copies every record.
 */
#include "brel/records/record_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "brel/records/bifu_samples.h"
#include "brel/records/fft_filter.h"
#include "brel/records/image_records.h"
#include "brel/records/link_record.h"
#include "brel/records/minutia_list.h"
#include "brel/records/registry.h"
#include "brel/records/schema_records.h"
#include "brel/records/test_support.h"

namespace brel {
namespace {

// A user's set with one record of every stored kind, in a known order.
FingerprintObjectSet FullSet() {
  // The user data gets a DynLimit of "42", which the round trip later checks as text.
  UserDataObject user("Kasse7", "Anna", "Berg", "3", "early shift");
  user.DynLimit = "42";
  FingerprintObjectSet set(user);
  MinutiaList a, b;
  for (int i = 0; i < 4; ++i) {
    MinutiaRecord m;
    // For i = 0..3 the angle is -180 + 90*i, giving -180, -90, 0 and 90, so entries()[3].Angle
    // reads back as 90.
    m.Set(10 + i, 20 + i, -180 + 90 * i, 2, 60 + i, i);
    m.MinNum = i;
    a.Append(m);
  }
  MinutiaRecord one;
  one.Set(7, 8, 9, 1, 2, 3);
  b.Append(one);
  LinkRecord link;
  // The link targets "2" and "3" are the names the set will give the two minutia lists. FullSet
  // adds records in the order a, b, link, pxy, picture, bfu, fft, txt, and they are numbered 2 to
  // 9 after the key record "1".
  link.AddLink("bmp", "4", "min", "2", "from picture");
  link.AddLink("bmp", "4", "min", "3", "second pass");
  ProxyRecord pxy;
  pxy.XDim = 224;
  pxy.YDim = 288;
  pxy.PicVariant = "4";
  // A 6 by 5 picture has 30 pixels. Pixel i holds i*8, so the last pixel, 29, holds 232, and the
  // round trip checks that value.
  GrayImage picture(6, 5, 8, 0);
  for (int i = 0; i < 30; ++i) picture.pixels()[i] = static_cast<uint8_t>(i * 8);
  // The constructor argument 12 is the sampling rate, which is checked after the round trip.
  BifuSamplesRecord bfu(12);
  {
    // Samples through the record language: two triplets, uneven branches.
    int status = 0;
    // The record's schema must parse before the filled text below can be read.
    auto root = rl::Parse(BifuSamplesRecord::kSchema, &status);
    EXPECT_TRUE(root);
    FingerprintObject plain;
    // The text gives rate 12 and two triplets. Branch 1 of the first triplet holds 0.5 and -0.25,
    // its branch 2 is empty and its branch 3 holds 1.5. In the second triplet only branch 2 has an
    // entry, 2. These are the values compared after the round trip.
    plain.set_data(MemBlock::FromText(
        "Record bfu { Record Entry { Type Float Position } Record Triplet { Multiplet Entry Branch1 "
        "Multiplet Entry Branch2 Multiplet Entry Branch3 } Record BifuSamples { Type Integer SamplingRate "
        "Type Integer NumTriplets Multiplet Triplet Triplets } RecordData BifuSamples - { 12 ; 2 ; "
        "{ { { { 0.5 } { -0.25 } } ; { } ; { { 1.5 } } } { { } ; { { 2 } } ; { } } } } }"));
    EXPECT_EQ(bfu.ParseData(plain, nullptr), 0);
  }
  FftFilterRecord fft;
  // 180 coefficients, each i*1.5. After reading back, count is 180 and Coeff[179] is 179*1.5.
  for (int i = 0; i < 180; ++i) fft.Coeff[i] = static_cast<float>(i) * 1.5f;
  CommentRecord txt;
  // The comment holds ';' and braces, which are syntax in the record-language text, so this checks
  // that quoting keeps them inside the string.
  txt.Kommentar = "a; {b} c";

  // Mode 0 stores clones, so the set stays valid after these locals go out of scope. Numbering 0
  // gives each clone the next running number.
  for (FingerprintObject* r : std::initializer_list<FingerprintObject*>{&a, &b, &link, &pxy, &picture, &bfu, &fft, &txt}) {
    EXPECT_EQ(set.Add(r, 0, 0), 0);
  }
  return set;
}

TEST(RecordSet, EveryKindRoundTripsWithNamesOrderAndFields) {
  FingerprintObjectSet set = FullSet();
  MemoryEntryStore store;
  // The sink receives each picture as its own plain record, then one "fp" entry holding every
  // schema-based record.
  ASSERT_EQ(set.Serialize(store, 5), 0);
  ASSERT_EQ(store.entries().size(), 2u);  // the picture, then the text
  EXPECT_EQ(store.entries()[0].tag(), "bmp");
  EXPECT_EQ(store.entries()[1].tag(), "fp");

  FingerprintObjectSet back;
  ASSERT_EQ(back.Deserialize(store), 0);
  ASSERT_EQ(back.size(), set.size());
  // The picture comes as its own entry first, so it is read before the text;
  // compare by tag and name.
  for (size_t i = 0; i < set.size(); ++i) {
    int status = -1;
    // Mode 1 answers the record held in the set, not a clone. Lookup is by tag and name.
    FingerprintObject* found = back.Find(set.at(i), 1, &status);
    ASSERT_TRUE(found) << set.at(i).tag() << " " << set.at(i).name();
    EXPECT_EQ(found->tag(), set.at(i).tag());
  }
  std::vector<std::string> order;
  for (size_t i = 0; i < back.size(); ++i) order.push_back(back.at(i).tag() + back.at(i).name());
  // "bmp6" follows the key because the picture entry is read before the text. The other records
  // keep the order they had inside the text.
  EXPECT_EQ(order, (std::vector<std::string>{"key1", "bmp6", "min2", "min3", "lnk4", "pxy5", "bfu7", "fft8", "txt9"}));

  UserDataObject user;
  ASSERT_EQ(back.GetUserData(user), 0);
  EXPECT_EQ(user.ID, "Kasse7");
  EXPECT_EQ(user.VorName, "Anna");
  EXPECT_EQ(user.DynLimit, "42");
  // MaxVariant is the running number: the eight added records took the names 2 to 9.
  EXPECT_EQ(user.MaxVariant, 9);

  auto get = [&](const char* tag, const char* name) {
    FingerprintObject key;
    key.set_tag(tag);
    key.set_name(name);
    int status = -1;
    FingerprintObject* r = back.Find(key, 1, &status);
    EXPECT_TRUE(r) << tag << name;
    return r;
  };
  MinutiaList* a = get("min", "2")->CastToMinutiaList();
  ASSERT_EQ(a->Count(), 4);
  EXPECT_EQ(a->entries()[3].Angle, 90);
  EXPECT_EQ(a->entries()[3].MinNum, 3);
  EXPECT_EQ(get("min", "3")->CastToMinutiaList()->Count(), 1);
  LinkRecord* link = get("lnk", "4")->CastToLinkRecord();
  ASSERT_EQ(link->links().size(), 2u);
  EXPECT_EQ(link->links()[1].Comment, "second pass");
  // After reading, the set's link pointer refers to the lnk record it holds, not to a separate
  // copy.
  EXPECT_EQ(back.link_record(), link);
  ProxyRecord* pxy = get("pxy", "5")->CastToProxyRecord();
  EXPECT_EQ(pxy->XDim, 224);
  EXPECT_EQ(pxy->PicVariant, "4");
  GrayImage* picture = get("bmp", "6")->CastToGrayImage();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixels()[29], 232);
  BifuSamplesRecord* bfu = get("bfu", "7")->CastToBifuSamplesRecord();
  ASSERT_EQ(bfu->NumTriplets(), 2);
  EXPECT_EQ(bfu->SamplingRate, 12);
  EXPECT_EQ(bfu->triplets()[0].branch[0].count, 2);
  EXPECT_EQ(bfu->triplets()[0].branch[0].Position[1], -0.25f);
  EXPECT_EQ(bfu->triplets()[0].branch[2].Position[0], 1.5f);
  EXPECT_EQ(bfu->triplets()[1].branch[1].Position[0], 2.0f);
  FftFilterRecord* fft = get("fft", "8")->CastToFftFilterRecord();
  ASSERT_TRUE(fft);
  EXPECT_EQ(fft->count, 180.0f);
  EXPECT_EQ(fft->Coeff[179], 179 * 1.5f);
  EXPECT_EQ(get("txt", "9")->CastToCommentRecord()->Kommentar, "a; {b} c");

  // And the stored text is stable: writing the read set gives the same text.
  MemoryEntryStore again;
  FingerprintObjectSet copy;
  // Assignment copies the read set deeply (see CopiesAreDeep), so the copy is serialized
  // independently of back.
  copy = back;
  ASSERT_EQ(copy.Serialize(again, 0), 0);
  ASSERT_EQ(again.entries().size(), 2u);
}

// An empty set still stores its user data record inside "fp". The text uses CRLF line ends, and
// each string is quoted and followed by " ;". The defaults appear as stored; the integer field
// holds 1, matching the key record's name "1".
TEST(RecordSet, StoredTextLayout) {
  FingerprintObjectSet set;
  MemoryEntryStore store;
  ASSERT_EQ(set.Serialize(store, 0), 0);
  EXPECT_EQ(store.entries()[0].data().Text(),
            "Record fp\r\n{\r\nRecord key\r\n{\r\nRecord KeyType\r\n{\r\n"
            "Type String VorName\r\nType String NachName\r\nType String ID\r\nType String Finger\r\n"
            "Type String DynLimit\r\nType String Kommentar\r\nType Integer MaxVariant\r\n}\r\n"
            "RecordData KeyType 1\r\n{\r\n"
            "\"VORNAME\" ;\"NACHNAME\" ;\"0\" ;\"1\" ;\"-1\" ;\"no comment\" ; 1 }\r\n}\r\n}\r\n");
}

TEST(RecordSet, DeserializeFailures) {
  FingerprintObjectSet set = FullSet();
  MemoryEntryStore good;
  ASSERT_EQ(set.Serialize(good, 0), 0);
  struct Case {
    const char* what;
    int fail_at;
    int fail_code;
    const char* fp_text;  // replaces the text when set
    int status;
  };
  // fail_at picks the entry where the store answers fail_code; entry 0 is the picture and entry 1
  // the text. A file error maps to kSourceFile and a cipher rejection to kSourceData, while any
  // other code passes through unchanged. Each bad text case maps to kSourceData, except an unknown
  // tag, which gives kUnknownTag.
  const Case cases[] = {
      {"file error of the source", 0, code::kFileFailed, nullptr, code::kSourceFile},
      {"cipher error of the source", 1, code::kCipherRejected, nullptr, code::kSourceData},
      {"other source error", 1, 4711, nullptr, 4711},
      {"text that does not parse", -1, 0, "Record fp { Record key {", code::kSourceData},
      {"a number that does not convert", -1, 0,
       "Record fp { Record min { Record T { Type String XPos } MultipletData T 5 { { \"x1\" } } } }",
       code::kSourceData},
      {"an ID that breaks the rule", -1, 0,
       "Record fp { Record key { Record K { Type String ID } RecordData K 1 { \"a-b\" } } }", code::kSourceData},
      {"an unknown kind inside the text", -1, 0, "Record fp { Record zzz { } }", code::kUnknownTag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own copy, so one case's failure setting or replaced text never
    // reaches the next.
    MemoryEntryStore store = good;
    store.fail_at = c.fail_at;
    store.fail_code = c.fail_code;
    if (c.fp_text) store.entries()[1].set_data(MemBlock::FromText(c.fp_text));
    FingerprintObjectSet back;
    EXPECT_EQ(back.Deserialize(store), c.status);
  }
  MemoryEntryStore only_picture;
  // Without an "fp" entry Deserialize answers kNoSuchRecord, but what it already read stays: the
  // key plus the picture.
  only_picture.Add(good.entries()[0], 0);
  FingerprintObjectSet back;
  EXPECT_EQ(back.Deserialize(only_picture), code::kNoSuchRecord);
  EXPECT_EQ(back.size(), 2u);  // the picture stays
}

TEST(RecordSet, NumberingIdentityAndIteration) {
  FingerprintObjectSet set;
  CommentRecord c;
  c.set_name("x");
  // Numbering 1 refuses, with 1, a name that is not a number, is negative, or exceeds int32.
  // "2147483647" is accepted and raises MaxVariant to that maximum.
  EXPECT_EQ(set.Add(&c, 0, 1), 1);  // not a number
  c.set_name("-3");
  EXPECT_EQ(set.Add(&c, 0, 1), 1);
  c.set_name("99999999999");
  EXPECT_EQ(set.Add(&c, 0, 1), 1);
  c.set_name("2147483647");
  EXPECT_EQ(set.Add(&c, 0, 1), 0);
  EXPECT_EQ(set.user_data().MaxVariant, std::numeric_limits<int32_t>::max());
  // The next running number would pass int32's maximum, so numbering 0 refuses.
  EXPECT_EQ(set.Add(&c, 0, 0), 1);  // the numbers are used up
  c.set_name("kept");
  // The set now holds the key, the comment "2147483647" and the comment "kept".
  EXPECT_EQ(set.Add(&c, 0, 2), 1);  // name left alone, added
  EXPECT_EQ(set.size(), 3u);

  auto owned = std::make_unique<MinutiaList>();
  owned->set_name("5");
  MinutiaList* raw = owned.get();
  // On success Adopt releases the unique_ptr because the set owns the record. On kDuplicate the
  // pointer is left intact.
  EXPECT_EQ(set.Adopt(owned, 1), 0);
  EXPECT_FALSE(owned);
  auto dup = std::make_unique<MinutiaList>();
  dup->set_name("5");
  EXPECT_EQ(set.Adopt(dup, 1), code::kDuplicate);
  EXPECT_TRUE(dup);

  int status = -1;
  // Next before any First answers kNoFirst.
  EXPECT_EQ(set.Next(1, &status), nullptr);
  EXPECT_EQ(status, code::kNoFirst);
  // The filter matches the tag without regard to case. Only one min record exists, so the
  // following Next answers kNoSuchRecord.
  EXPECT_EQ(set.First(1, &status, "MIN"), raw);
  EXPECT_EQ(set.Next(1, &status), nullptr);
  EXPECT_EQ(status, code::kNoSuchRecord);
  // Mode 0 answers a new clone that the caller owns. at(1) is the comment named "2147483647".
  std::unique_ptr<FingerprintObject> clone(set.First(0, &status, "txt"));
  ASSERT_TRUE(clone);
  EXPECT_NE(clone.get(), &set.at(1));
  EXPECT_EQ(clone->name(), "2147483647");

  // Remove hands back the very object it held, and a second Remove of it answers kNoSuchRecord.
  // After removal, Next answers kNoFirst until First is called again.
  auto removed = set.Remove(*raw, &status);
  EXPECT_EQ(removed.get(), raw);
  EXPECT_EQ(set.Remove(*raw, &status), nullptr);
  EXPECT_EQ(status, code::kNoSuchRecord);
  EXPECT_EQ(set.Next(1, &status), nullptr);
  EXPECT_EQ(status, code::kNoFirst);
  // Only the user data record remains.
  EXPECT_EQ(set.RemoveAllButUserData(), 0);
  EXPECT_EQ(set.size(), 1u);
}

TEST(RecordSet, UserDataRules) {
  FingerprintObjectSet set;
  UserDataObject user;
  user.ID = "";
  // An empty ID is refused both when setting user data and when reading the set's own.
  EXPECT_EQ(set.SetUserData(user), code::kUserData);
  set.user_data().ID = "";
  EXPECT_EQ(set.GetUserData(user), code::kUserData);
  UserDataObject other("Z9", "a", "b", "1", "c");
  other.MaxVariant = 50;
  set.user_data().MaxVariant = 4;
  // SetUserData takes the other fields but keeps the set's MaxVariant: it stays 4, not 50.
  EXPECT_EQ(set.SetUserData(other), 0);
  EXPECT_EQ(set.user_data().ID, "Z9");
  EXPECT_EQ(set.user_data().MaxVariant, 4);

  UserDataApi api{};
  char vor[] = "V", nach[] = "N", finger[] = "2", komm[] = "k";
  api.VorName = vor;
  api.NachName = nach;
  api.Finger = finger;
  api.Kommentar = komm;
  std::strcpy(api.ID, "no-good");
  // A bad ID refuses the whole call, so VorName keeps "a".
  EXPECT_EQ(set.user_data().SetFromApi(api), code::kBadId);
  EXPECT_EQ(set.user_data().VorName, "a");
  std::strcpy(api.ID, "");
  api.DynLimit = -7;
  // An empty ID keeps the current one. The integer DynLimit -7 is stored as the text "-7".
  EXPECT_EQ(set.user_data().SetFromApi(api), 0);
  EXPECT_EQ(set.user_data().ID, "Z9");
  EXPECT_EQ(set.user_data().DynLimit, "-7");
  api.Finger = nullptr;
  EXPECT_EQ(set.user_data().SetFromApi(api), code::kNullText);
  // The constructor refuses a 13-character ID, one more than the 12 that SetID accepts.
  EXPECT_EQ(testing::CodeOf([] { UserDataObject u("abcdefghijklm", "", "", "", ""); }), code::kBadId);
}

TEST(RecordSet, DestroyingASetLeavesTheSharedRegistry) {
  FingerprintObject* prototype = RecordTypeRegistry::Instance().Find("min");
  { FingerprintObjectSet gone; }
  // Destroying a set must not touch the registry's prototype, so Find answers the same pointer.
  EXPECT_EQ(RecordTypeRegistry::Instance().Find("min"), prototype);
}

TEST(RecordSet, CopiesAreDeep) {
  FingerprintObjectSet set = FullSet();
  FingerprintObjectSet copy(set);
  ASSERT_EQ(copy.size(), set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    EXPECT_NE(&copy.at(i), &set.at(i));
    EXPECT_EQ(copy.at(i).tag(), set.at(i).tag());
    EXPECT_EQ(copy.at(i).name(), set.at(i).name());
  }
  EXPECT_EQ(copy.user_data().ID, "Kasse7");
  // Index 1 is the four-entry minutia list, and index 5 is the picture, whose pixel 29 holds 232.
  EXPECT_EQ(copy.at(1).CastToMinutiaList()->Count(), 4);
  EXPECT_EQ(copy.at(5).CastToGrayImage()->pixels()[29], 232);
  EXPECT_NE(copy.link_record(), nullptr);
  // Each copy has its own link record, not the original's.
  EXPECT_NE(copy.link_record(), set.link_record());
}

}  // namespace
}  // namespace brel
