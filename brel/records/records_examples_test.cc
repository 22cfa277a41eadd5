// The worked examples of the record model, one table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brel/records/arc_record.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/geometry.h"
#include "brel/records/image_records.h"
#include "brel/records/link_record.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/records/registry.h"
#include "brel/records/schema_records.h"
#include "brel/records/test_support.h"
#include "brel/records/user_data.h"

namespace brel {
namespace {

using testing::CodeOf;
using testing::TempDir;

// The six Set fields are filled, and the extra fields are derived from num so SameFull can tell
// entries apart. For example, num 2 gives Branch 3, PosOnBranch 4 and UserDefined -2.
MinutiaRecord Minutia(int x, int y, int angle, int width, int quality, int typ, int num = 0) {
  MinutiaRecord m;
  m.Set(x, y, angle, width, quality, typ);
  m.MinNum = num;
  m.Branch = num + 1;
  m.PosOnBranch = num + 2;
  m.UserDefined = -num;
  return m;
}

// A record through its stored text into a fresh one of the same class.
template <class T>
T RoundTrip(T& record) {
  // ToRecord writes the stored text into a plain record, and ParseData reads it into a fresh T
  // with no context. On failure the text is printed.
  FingerprintObject plain;
  EXPECT_EQ(record.ToRecord(plain), 0);
  T back;
  EXPECT_EQ(back.ParseData(plain, nullptr), 0) << plain.data().Text();
  return back;
}


// Adds the four extra fields to the comparison made by ==.
bool SameFull(const MinutiaRecord& a, const MinutiaRecord& b) {
  return a == b && a.UserDefined == b.UserDefined && a.MinNum == b.MinNum && a.Branch == b.Branch &&
         a.PosOnBranch == b.PosOnBranch;
}

// A white picture with black (0) pixels at the given points.
GrayImage Picture(int w, int h, const std::vector<Point>& black) {
  // An 8-bit picture filled with 255.
  GrayImage img(w, h, 8, 255);
  for (const Point& p : black) img.at(p.x, p.y) = 0;
  return img;
}

struct Example {
  const char* name;
  std::function<void()> check;
};

// All examples share one temporary directory. Each example runs under its own name as a trace.
TEST(RecordExamples, AllHold) {
  TempDir dir;
  const std::vector<Example> examples = {
      // Byte block and record base class.
      {"record file names",
       [&] {
         // The path is base, then "_" and the name, then "." and the tag. An empty name drops the
         // underscore.
         EXPECT_EQ(FingerprintObject::RecordFilePath("C:\\data\\u1", "3", "min"), "C:\\data\\u1_3.min");
         EXPECT_EQ(FingerprintObject::RecordFilePath("C:\\data\\u1", "", "min"), "C:\\data\\u1.min");
         MinutiaList named;
         named.set_name("3");
         ASSERT_EQ(named.SaveToFile(dir / "u1", nullptr), 0);
         MinutiaList unnamed;
         ASSERT_EQ(unnamed.SaveToFile(dir.path().string() + "\\u1", nullptr), 0);  // "\" splits too
         EXPECT_TRUE(std::filesystem::exists(dir / "u1_3.min"));
         EXPECT_TRUE(std::filesystem::exists(dir / "u1.min"));
       }},
      {"loading a named file and refusing a leading underscore",
       [&] {
         MinutiaList l;
         l.set_name("3");
         ASSERT_EQ(l.SaveToFile(dir / "u1", nullptr), 0);
         // Loading "u1_3" with tag "min" takes the name from the part after the underscore, "3".
         FingerprintObject plain(dir / "u1_3", "min", nullptr);
         EXPECT_EQ(plain.name(), "3");
         EXPECT_EQ(plain.tag(), "min");
         std::ofstream(dir / "_3.min") << "x";
         // A file name that starts with an underscore is refused with kFileFailed, as are empty
         // and missing files.
         EXPECT_EQ(CodeOf([&] { FingerprintObject p(dir / "_3", "min", nullptr); }), code::kFileFailed);
       }},
      {"an empty file is refused",
       [&] {
         std::ofstream(dir / "empty.min");
         EXPECT_EQ(CodeOf([&] { FingerprintObject p(dir / "empty", "min", nullptr); }), code::kFileFailed);
         EXPECT_EQ(CodeOf([&] { FingerprintObject p(dir / "missing", "min", nullptr); }), code::kFileFailed);
       }},
      {"names and fields survive a file",
       [&] {
         MinutiaList unnamed;
         unnamed.Append(Minutia(1, 2, 3, 4, 5, 0));
         ASSERT_EQ(unnamed.SaveToFile(dir / "e", nullptr), 0);
         MinutiaList back;
         back.set_name("x");
         // Loading a file saved without a name clears the earlier name "x".
         ASSERT_EQ(back.LoadFromFile(dir / "e", nullptr), 0);
         EXPECT_EQ(back.name(), "");
         MinutiaList seven;
         seven.set_name("7");
         // The fields vary with i (angle i-180, type i%6, num i), so every entry differs in every
         // compared field.
         for (int i = 0; i < 5; ++i) seven.Append(Minutia(10 * i, 20 * i, i - 180, i, 50 + i, i % 6, i));
         ASSERT_EQ(seven.SaveToFile(dir / "s", nullptr), 0);
         MinutiaList loaded;
         ASSERT_EQ(loaded.LoadFromFile(dir / "s_7", nullptr), 0);
         EXPECT_EQ(loaded.name(), "7");
         ASSERT_EQ(loaded.Count(), 5);
         for (int i = 0; i < 5; ++i) EXPECT_TRUE(SameFull(loaded.entries()[i], seven.entries()[i])) << i;
       }},
      {"a block from a text holds its NUL", [] { EXPECT_EQ(MemBlock::FromText("abc").length(), 4); }},

      // Registry.
      {"records by tag",
       [] {
         // Tag lookup ignores case: "BMP" creates a GrayImage, and an unknown tag gives null.
         auto img = RecordTypeRegistry::Instance().CreateByTag("BMP");
         ASSERT_TRUE(img);
         EXPECT_TRUE(img->CastToGrayImage());
         EXPECT_FALSE(RecordTypeRegistry::Instance().CreateByTag("zzz"));
       }},
      {"the registry rebuilds in order",
       [] {
         // After Clear, Instance rebuilds eleven prototypes in a fixed order. Find ignores case,
         // and the bfu prototype has sampling rate 10.
         RecordTypeRegistry::Clear();
         RecordTypeRegistry& r = RecordTypeRegistry::Instance();
         const std::vector<std::string> tags = {"bvv", "txt", "key", "lnk", "min", "bmp",
                                                "b03", "rst", "pxy", "bfu", "fft"};
         ASSERT_EQ(r.size(), tags.size());
         for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(r.at(i).tag(), tags[i]);
         EXPECT_TRUE(r.Find("BFU")->CastToBifuSamplesRecord());
         EXPECT_EQ(r.Find("bfu")->CastToBifuSamplesRecord()->SamplingRate, 10);
         EXPECT_TRUE(r.Find("fft")->CastToFftFilterRecord());
         // "txt" is already registered, so adding another comment prototype answers 1.
         EXPECT_EQ(r.Add(std::make_unique<CommentRecord>()), 1);
       }},
      {"a proxy keeps its sizes and variant",
       [] {
         ProxyRecord p;
         p.XDim = 256;
         p.YDim = 360;
         p.PicVariant = "v 2";
         // A variant containing a space survives the text.
         ProxyRecord back = RoundTrip(p);
         EXPECT_EQ(back.XDim, 256);
         EXPECT_EQ(back.YDim, 360);
         EXPECT_EQ(back.PicVariant, "v 2");
         auto clone = p.Clone();
         EXPECT_EQ(clone->CastToProxyRecord()->YDim, 360);
       }},

      // Record set.
      {"a new set names its records by number",
       [] {
         // A new set holds only the key record, named "1".
         FingerprintObjectSet set;
         ASSERT_EQ(set.size(), 1u);
         EXPECT_EQ(set.at(0).tag(), "key");
         EXPECT_EQ(set.at(0).name(), "1");
         CommentRecord c;
         EXPECT_EQ(set.Add(&c, 0, 0), 0);
         // Even with mode 0 the caller's record receives the name "2", and so does the stored
         // clone.
         EXPECT_EQ(c.name(), "2");
         EXPECT_EQ(set.at(1).name(), "2");
       }},
      {"numbering 1 raises the running number",
       [] {
         FingerprintObjectSet set;
         set.user_data().MaxVariant = 5;
         CommentRecord c;
         c.set_name("17");
         // The name 17 is above the running number 5, so MaxVariant rises to 17.
         EXPECT_EQ(set.Add(&c, 0, 1), 0);
         EXPECT_EQ(set.user_data().MaxVariant, 17);
       }},
      {"tag and name are compared without case",
       [] {
         FingerprintObjectSet set;
         MinutiaList a, b;
         a.set_name("3");
         b.set_name("3");
         b.set_tag("MIN");
         EXPECT_EQ(set.Add(&a, 0, 1), 0);
         // b differs from a only by tag case, so it counts as the same record.
         EXPECT_EQ(set.Add(&b, 0, 1), code::kDuplicate);
         EXPECT_EQ(set.size(), 2u);
       }},
      {"First with no filter answers the user data",
       [] {
         FingerprintObjectSet set;
         CommentRecord c;
         set.Add(&c, 0, 0);
         int status = -1;
         // An empty filter answers the first record, which is the user data.
         EXPECT_EQ(set.First(1, &status, "")->tag(), "key");
         EXPECT_EQ(status, 0);
       }},
      {"the user data cannot be removed",
       [] {
         FingerprintObjectSet set;
         UserDataObject key;
         key.set_name("1");
         key.set_tag("KEY");
         int status = 0;
         // The key is found despite its upper-case tag, and the refusal answers kUserData.
         EXPECT_FALSE(set.Remove(key, &status));
         EXPECT_EQ(status, code::kUserData);
         EXPECT_EQ(set.size(), 1u);
       }},
      {"two minutia lists share one declaration",
       [] {
         // One list holds a minutia and the other is empty. With no picture, Serialize writes a
         // single entry. The "fp" root holds one "min" declaration with two MultipletData
         // children, "2" and "3".
         FingerprintObjectSet set;
         MinutiaList a, b;
         a.Append(Minutia(1, 1, 1, 1, 1, 1));
         set.Add(&a, 0, 0);
         set.Add(&b, 0, 0);
         MemoryEntryStore store;
         ASSERT_EQ(set.Serialize(store, 0), 0);
         ASSERT_EQ(store.entries().size(), 1u);
         int status = -1;
         auto root = rl::Parse(store.entries()[0].data().Text(), &status);
         ASSERT_TRUE(root) << status;
         EXPECT_EQ(root->name(), "fp");
         int decls = 0;
         for (size_t i = 0; i < root->child_count(); ++i) decls += root->child(i)->name() == "min";
         EXPECT_EQ(decls, 1);
         rl::Node* min = root->FindChild("min");
         std::vector<std::string> names;
         for (size_t i = 0; i < min->child_count(); ++i) {
           if (min->child(i)->AsMultipletData()) names.push_back(min->child(i)->name());
         }
         EXPECT_EQ(names, (std::vector<std::string>{"2", "3"}));
       }},
      {"an unknown tag keeps what was read",
       [] {
         FingerprintObjectSet set;
         CommentRecord c;
         set.Add(&c, 0, 0);
         MemoryEntryStore store;
         ASSERT_EQ(set.Serialize(store, 0), 0);
         GrayImage img(2, 2, 8, 7);
         img.set_name("5");
         FingerprintObject plain;
         img.ToRecord(plain);
         // After the text come a picture, a record with the unknown tag "zzz", and a second
         // picture.
         store.Add(plain, 0);  // a picture after the text
         FingerprintObject odd("zzz", 3);
         odd.set_name("6");
         store.Add(odd, 0);
         store.Add(plain, 0);  // never reached
         FingerprintObjectSet back;
         // Reading stops at "zzz" with kUnknownTag, so the second picture is never read. The key,
         // txt and the first picture stay.
         EXPECT_EQ(back.Deserialize(store), code::kUnknownTag);
         ASSERT_EQ(back.size(), 3u);
         EXPECT_EQ(back.at(1).tag(), "txt");
         EXPECT_EQ(back.at(2).tag(), "bmp");
       }},

      // User data.
      {"SetID",
       [] {
         UserDataObject u;
         // Up to 12 letters and digits are accepted. Thirteen characters, an empty ID and a '-'
         // are refused, and the ID keeps its old value.
         EXPECT_EQ(u.SetID("abcdefABC123"), 0);
         EXPECT_EQ(u.GetID(), "abcdefABC123");
         for (const char* bad : {"abcdefABC1234", "", "ab-12"}) EXPECT_EQ(u.SetID(bad), code::kBadId) << bad;
         EXPECT_EQ(u.GetID(), "abcdefABC123");
       }},
      {"default user data reads back",
       [] {
         UserDataObject u;
         u.MaxVariant = 3;
         UserDataObject fresh;
         // A default user data record reads back its defaults, including MaxVariant 0 and ID "0".
         UserDataObject back = RoundTrip(fresh);
         EXPECT_EQ(back.VorName, "VORNAME");
         EXPECT_EQ(back.NachName, "NACHNAME");
         EXPECT_EQ(back.Finger, "1");
         EXPECT_EQ(back.DynLimit, "-1");
         EXPECT_EQ(back.Kommentar, "no comment");
         EXPECT_EQ(back.MaxVariant, 0);
         EXPECT_EQ(back.ID, "0");
       }},
      {"CopyToApi reads the dynamic limit",
       [] {
         UserDataObject u;
         UserDataApi api;
         // CopyToApi fills the text fields with arrays that the caller frees with delete[], and
         // turns the text DynLimit into the integer -1. A second call on filled fields answers
         // kApiNotEmpty.
         ASSERT_EQ(u.CopyToApi(api), 0);
         EXPECT_EQ(api.DynLimit, -1);
         EXPECT_STREQ(api.ID, "0");
         EXPECT_STREQ(api.VorName, "VORNAME");
         EXPECT_EQ(u.CopyToApi(api), code::kApiNotEmpty);
         for (char* p : {api.VorName, api.NachName, api.Finger, api.Kommentar}) delete[] p;
       }},

      // Minutia list.
      {"three minutiae come back in order",
       [] {
         MinutiaList l;
         // The angles are -180, -80 and 20, and num runs 7 to 9.
         for (int i = 0; i < 3; ++i) l.Append(Minutia(i, 2 * i, -180 + 100 * i, 3, 40, i, i + 7));
         MinutiaList back = RoundTrip(l);
         ASSERT_EQ(back.Count(), 3);
         for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameFull(back.entries()[i], l.entries()[i])) << i;
       }},
      {"Remove matches the first six fields",
       [] {
         MinutiaList l;
         l.Append(Minutia(1, 2, 3, 4, 5, 1, 0));
         l.Append(Minutia(9, 9, 9, 9, 9, 1, 0));
         // Only the first six fields must match, so num 42 still removes the first entry.
         l.Remove(Minutia(1, 2, 3, 4, 5, 1, 42));
         ASSERT_EQ(l.Count(), 1);
         EXPECT_EQ(l.entries()[0].XPos, 9);
       }},
      {"reading into a filled list appends",
       [] {
         MinutiaList l;
         l.Append(Minutia(1, 1, 1, 1, 1, 1));
         FingerprintObject plain;
         l.ToRecord(plain);
         MinutiaList target;
         target.Append(Minutia(5, 5, 5, 5, 5, 5));
         // ParseData appends to what is there: 5 stays first and 1 follows.
         ASSERT_EQ(target.ParseData(plain, nullptr), 0);
         ASSERT_EQ(target.Count(), 2);
         EXPECT_EQ(target.entries()[0].XPos, 5);
         EXPECT_EQ(target.entries()[1].XPos, 1);
         // Reset keeps the entries.
         target.Reset();
         EXPECT_EQ(target.Count(), 2);
         int status = 0;
         ASSERT_TRUE(target.First(&status));
         target.RemoveAll();
         EXPECT_EQ(target.Count(), 0);
         // After RemoveAll, Next answers kMinutiaNoFirst even though First was called before.
         EXPECT_EQ(target.Next(&status), nullptr);
         EXPECT_EQ(status, code::kMinutiaNoFirst);
       }},

      // Archive property record.
      {"an archive record keeps its users",
       [] {
         // AddUser takes the user and the set. The round trip keeps NextKey, Deleted and the users
         // in the order they were added, B7 before a1.
         ArcRecord arc;
         arc.NextKey = 12;
         arc.Deleted = 3;
         for (const char* id : {"B7", "a1"}) {
           auto u = std::make_unique<UserDataObject>(id, std::string("Vor") + id, "Nach", "2", "c c");
           u->MaxVariant = 4;
           u->DynLimit = "55";
           std::unique_ptr<FingerprintObjectSet> set = std::make_unique<FingerprintObjectSet>();
           ASSERT_EQ(arc.AddUser(u, set), 0);
         }
         ArcRecord back = RoundTrip(arc);
         EXPECT_EQ(back.tag(), "arp");
         EXPECT_EQ(back.NextKey, 12);
         EXPECT_EQ(back.Deleted, 3);
         int status = -1;
         UserDataObject* first = back.FirstUser(&status);
         ASSERT_TRUE(first);
         EXPECT_EQ(first->ID, "B7");
         EXPECT_EQ(first->VorName, "VorB7");
         EXPECT_EQ(first->DynLimit, "55");
         EXPECT_EQ(first->MaxVariant, 4);
         // The users' sets are not part of the stored text, so SetOf finds none after reading.
         EXPECT_FALSE(back.SetOf("B7"));
         UserDataObject* second = back.NextUser(&status);
         ASSERT_TRUE(second);
         EXPECT_EQ(second->ID, "a1");
         EXPECT_FALSE(back.NextUser(&status));
         // NextUser past the last user answers null with status 1.
         EXPECT_EQ(status, 1);
       }},
      {"a second user with the same ID is refused",
       [] {
         ArcRecord arc;
         std::unique_ptr<FingerprintObjectSet> none;
         auto a = std::make_unique<UserDataObject>("X1", "a", "b", "1", "c");
         auto b = std::make_unique<UserDataObject>("X1", "other", "b", "1", "c");
         ASSERT_EQ(arc.AddUser(a, none), 0);
         // A repeated ID is refused with 1. Only the first user is kept, with its own fields.
         EXPECT_EQ(arc.AddUser(b, none), 1);
         EXPECT_TRUE(b);  // the caller keeps it
         EXPECT_EQ(arc.UserCount(), 1u);
         int status = 0;
         EXPECT_EQ(arc.FirstUser(&status)->VorName, "a");
       }},
      {"a new archive record has policy 7", [] { EXPECT_EQ(ArcRecord().Policy, 7); }},

      // Geometry.
      {"point order",
       [] {
         // y compares first: (3,5) is before (2,6) because 5 < 6. Equal y falls back to x.
         EXPECT_TRUE((Point{3, 5} < Point{2, 6}));
         EXPECT_TRUE((Point{1, 5} < Point{3, 5}));
         EXPECT_FALSE((Point{3, 5} < Point{1, 5}));
       }},
      {"a straight ridge is its two end points",
       [] {
         std::vector<Point> ridge;
         for (int i = 0; i < 40; ++i) ridge.push_back({i, 2 * i});
         Polyline p;
         // The ridge runs from (0,0) to (39,78) on one straight line and reduces to its two end
         // points. The first, at x 0, is marked near_border.
         p.Build(ridge, 2, 100, 100, 5);
         ASSERT_EQ(p.Count(), 2);
         EXPECT_EQ(p.First()->x, 0);
         EXPECT_TRUE(p.First()->near_border);
         EXPECT_EQ(p.Last()->y, 78);
       }},
      {"an isolated pixel gets no label",
       [] {
         // (5,5) and (6,6) touch only diagonally. LabelRegion answers 0 and leaves (5,5) with
         // label -1.
         GrayImage img = Picture(10, 10, {{5, 5}, {6, 6}});
         PointMap map;
         EXPECT_EQ(map.LabelRegion({5, 5}, img), 0);
         EXPECT_EQ(map.LabelOf({5, 5}), -1);
       }},
      {"angle normalisation",
       [] {
         // Angles map into (-180, 180]. For example, -180 becomes 180, 190 becomes -170, and 900
         // minus two full turns is 180.
         EXPECT_EQ(NormaliseAngle(180), 180);
         EXPECT_EQ(NormaliseAngle(-180), 180);
         EXPECT_EQ(NormaliseAngle(190), -170);
         EXPECT_EQ(NormaliseAngle(-190), 170);
         EXPECT_EQ(NormaliseAngle(900), 180);
       }},
      {"perpendicular turns",
       [] {
         // The result is the angle from direction a→b to a→c, in 0 to 359, counted towards +y. A
         // zero-length a→b gives 0.
         EXPECT_EQ(TurnAngle({0, 0}, {10, 0}, {0, 10}), 90);
         EXPECT_EQ(TurnAngle({0, 0}, {10, 0}, {0, -10}), 270);
         EXPECT_EQ(TurnAngle({0, 0}, {10, 0}, {20, 0}), 0);
         EXPECT_EQ(TurnAngle({0, 0}, {10, 0}, {-10, 0}), 180);
         EXPECT_EQ(TurnAngle({0, 0}, {0, 0}, {-10, 0}), 0);
       }},

      // Branch samples.
      {"minutiae near the border get empty branches",
       [] {
         // The line runs along y 32. One minutia sits at x 3, near the left edge, and the other 4
         // pixels above the bottom, so all their branches stay empty.
         std::vector<Point> line;
         for (int x = 0; x < 64; ++x) line.push_back({x, 32});
         GrayImage img = Picture(64, 64, line);
         MinutiaList l;
         l.Append(Minutia(3, 32, 180, 1, 1, 1));
         l.Append(Minutia(32, 60, 180, 1, 1, 1));  // y = height - 4
         BifuSamplesRecord r(10);
         ASSERT_EQ(r.Compute(l, img, img), 0);
         ASSERT_EQ(r.NumTriplets(), 2);
         for (const auto& t : r.triplets()) {
           for (const auto& b : t.branch) EXPECT_EQ(b.count, 0);
         }
       }},
      {"samples at 10, 10, 20 and 30 pixels",
       [] {
         // A line runs from x 32 to 62 to the right of a minutia at (32,32) with angle 180. Branch
         // 0 gets 4 samples, and Position[0] equals the angle in radians times 0.5. The other
         // branches stay empty.
         std::vector<Point> line;
         for (int x = 32; x <= 62; ++x) line.push_back({x, 32});
         GrayImage img = Picture(64, 64, line);
         MinutiaList l;
         l.Append(Minutia(32, 32, 180, 1, 1, 1));
         BifuSamplesRecord r(10);
         ASSERT_EQ(r.Compute(l, img, img), 0);
         const auto& b = r.triplets()[0].branch;
         ASSERT_EQ(b[0].count, 4);
         EXPECT_FLOAT_EQ(b[0].Position[0], static_cast<float>(-180 * 0.017453292 * 0.5));
         EXPECT_EQ(b[0].Position[1], 0.0f);
         EXPECT_EQ(b[1].count, 0);
         EXPECT_EQ(b[2].count, 0);
       }},
      {"a line that ends or forks ends its branch",
       [] {
         // A line ending at x 45 gives branch 0 two samples. Adding pixels that fork the line at x
         // 46 and 47 still gives two.
         std::vector<Point> line;
         for (int x = 32; x <= 45; ++x) line.push_back({x, 32});
         MinutiaList l;
         l.Append(Minutia(32, 32, 180, 1, 1, 1));
         BifuSamplesRecord ends(10);
         ASSERT_EQ(ends.Compute(l, Picture(64, 64, line), Picture(64, 64, {})), 0);
         EXPECT_EQ(ends.triplets()[0].branch[0].count, 2);
         line.push_back({46, 31});
         line.push_back({46, 33});
         line.push_back({47, 30});
         BifuSamplesRecord forks(10);
         ASSERT_EQ(forks.Compute(l, Picture(64, 64, line), Picture(64, 64, {})), 0);
         EXPECT_EQ(forks.triplets()[0].branch[0].count, 2);
       }},
      {"an empty list gives no triplets",
       [] {
         BifuSamplesRecord r(10);
         MinutiaList l;
         // An empty list answers 0 and gives no triplets.
         EXPECT_EQ(r.Compute(l, GrayImage(8, 8, 8, 255), GrayImage(8, 8, 8, 255)), 0);
         EXPECT_EQ(r.NumTriplets(), 0);
       }},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    e.check();
  }
}

}  // namespace
}  // namespace brel
