// Picture operations on processed development prints, object files, the
// archive wrappers over real folder and database archives, BioData.
#include "brel/ops/picture_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "brel/ops/ops_test_support.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/bifu_samples.h"
#include "brel/records/schema_records.h"

namespace brel {
namespace {

using testing::Cached;
using testing::CodeOf;
using testing::kDb1;
using testing::TempDir;
using testing::User;

// Collects the tag of each record named `name`, in set order, and skips any record whose tag is
// "key". Order and duplicates are kept, so a comparison with a literal list also checks the order
// in which the set holds a picture's companion records.
std::vector<std::string> Tags(FingerprintObjectSet& set, const std::string& name) {
  std::vector<std::string> out;
  for (size_t i = 0; i < set.size(); ++i) {
    if (set.at(i).name() == name && !set.at(i).TagIs("key")) out.push_back(set.at(i).tag());
  }
  return out;
}

// Takes its vector by value and returns it sorted. This is for comparisons where records read back
// from a file may come in another order than they were saved in.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A fresh set names its user data "1": its first picture is number 2.
constexpr int32_t kFirst = 2;

// A print with every companion record: picture, derived records, comment.
FingerprintObjectSet& FullPrint() {
  // The lambda runs once, so every test shares this one processed print. Tests that add or remove
  // records first copy it into a local set, as in `set(FullPrint())`, so they leave the shared
  // print untouched.
  static std::unique_ptr<FingerprintObjectSet> set = [] {
    ProcessFlags flags;
    flags.add_picture = true;
    flags.derived_records = true;
    auto s = testing::Process(kDb1, 106, 1, testing::DevSettings(), flags);
    auto comment = std::make_unique<CommentRecord>();
    comment->Kommentar = "left index";
    // Because the comment carries the first picture's name, it counts among that picture's
    // companions: it is the "txt" entry in the tag lists below.
    comment->set_name(std::to_string(kFirst));
    s->Adopt(comment, 1);
    return s;
  }();
  return *set;
}

// The two proxies take numbers 2 and 3 and the lone picture without a proxy takes 4. The companion
// picture named "2" shares proxy 2's number and adds no entry, which leaves three numbers. Freeing
// the list empties it.
TEST(Pictures, ListNamesProxiesThenPicturesWithoutProxy) {
  FingerprintObjectSet set(User("1"));
  ProxyRecord p1, p2;
  set.Add(&p1, 0, 0);
  set.Add(&p2, 0, 0);
  GrayImage lone(8, 8, 8, 3);
  set.Add(&lone, 0, 0);
  GrayImage companion(8, 8, 8, 3);
  companion.set_name("2");
  set.Add(&companion, 0, 1);
  PictureNumberList list;
  EXPECT_EQ(ListPictureNumbers(set, list), 0);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.numbers, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(FreePictureNumbers(list), 0);
  EXPECT_EQ(list.count(), 0);
}

// The target already holds picture 2, so the source's picture 2 arrives as 3 with all seven
// companion records. The target's own picture 2 must equal a fresh cached copy, which shows the
// copy leaves it alone.
TEST(Pictures, CopiedPicturesTakeTheTargetsNextNumber) {
  FingerprintObjectSet& source = FullPrint();
  FingerprintObjectSet target(Cached(kDb1, 101, 1));  // picture 2 already there
  ASSERT_EQ(CopyAllPictures(target, source), 0);
  EXPECT_EQ(Tags(target, "3"), (std::vector<std::string>{"pxy", "bmp", "min", "txt", "bvv", "b03", "bfu"}));
  EXPECT_EQ(Tags(target, "2"), Tags(Cached(kDb1, 101, 1), "2"));

  // The copy stops at the first number without a proxy.
  FingerprintObjectSet partial(User("2"));
  PictureNumberList list;
  // Number 9 has no proxy in the source, so copying stops there. The second kFirst is never
  // reached and the partial set ends with a single picture.
  list.numbers = {kFirst, 9, kFirst};
  CopyPictureRecords(partial, source, list);
  PictureNumberList copied;
  ListPictureNumbers(partial, copied);
  EXPECT_EQ(copied.numbers, (std::vector<int32_t>{kFirst}));
}

TEST(Pictures, QualityMinutiaeAndRemovals) {
  FingerprintObjectSet set(FullPrint());
  PictureQuality q;
  ASSERT_EQ(ReadPictureQuality(set, kFirst, q), 0);
  std::unique_ptr<MinutiaList> minutiae;
  ASSERT_EQ(TakeMinutiaList(set, kFirst, minutiae), 0);
  ASSERT_TRUE(minutiae);
  // The minutia figure in the quality record must agree with the list itself.
  EXPECT_EQ(q.minutiae, minutiae->Count());
  EXPECT_GT(q.histogram, 0);
  EXPECT_GT(q.area_covered, 0);
  EXPECT_GE(q.fft_quality, 0);
  EXPECT_EQ(q.invalid_pixels, 0);
  EXPECT_GT(q.average_deviation, 0.0f);
  EXPECT_EQ(ReadPictureQuality(set, 7, q), code::kNoSuchRecord);
  EXPECT_EQ(TakeMinutiaList(set, 7, minutiae), code::kNoSuchRecord);
  // On a failed take the output pointer is reset, so the list from the earlier successful call is
  // gone.
  EXPECT_FALSE(minutiae);

  EXPECT_EQ(RemovePictureComment(set, kFirst), 0);
  // The comment is already gone, so the second removal fails. CodeOf reports the code it fails
  // with.
  EXPECT_EQ(CodeOf([&] { RemovePictureComment(set, kFirst); }), code::kNoSuchRecord);
  EXPECT_EQ(RemoveDerivedRecords(kFirst, set), 0);
  EXPECT_EQ(DropPicturePixels(kFirst, set), 0);
  // After the three removals, picture 2 keeps only its proxy, minutiae and quality record.
  EXPECT_EQ(Tags(set, "2"), (std::vector<std::string>{"pxy", "min", "bvv"}));

  // A picture without proxy gets one of its size in place of its pixels.
  GrayImage lone(30, 20, 8, 9);
  set.Add(&lone, 0, 0);
  // The lone picture took the first free number, 3. Dropping its pixels leaves a proxy built from
  // its own 30 by 20 size.
  EXPECT_EQ(DropPicturePixels(3, set), 0);
  EXPECT_EQ(Tags(set, "3"), (std::vector<std::string>{"pxy"}));
  FingerprintObject small_key("pxy", 0);
  small_key.set_name("3");
  int small_status = 0;
  ProxyRecord* small = set.Find(small_key, 1, &small_status)->CastToProxyRecord();
  ASSERT_TRUE(small);
  EXPECT_EQ(small->XDim, 30);
  EXPECT_EQ(small->YDim, 20);
  FingerprintObject key("pxy", 0);
  key.set_name("2");
  int status = 0;
  ProxyRecord* proxy = set.Find(key, 1, &status)->CastToProxyRecord();
  ASSERT_TRUE(proxy);
  // A proxy that already existed keeps the development print's 224 by 288 after its picture is
  // dropped.
  EXPECT_EQ(proxy->XDim, 224);
  EXPECT_EQ(proxy->YDim, 288);
}

TEST(Pictures, ObjectFilesRoundTripInClearAndEnciphered) {
  TempDir dir;
  for (bool cipher : {false, true}) {
    // The path uses a backslash, yet the raw read below opens "objects/sealed.fp". The test
    // therefore expects the save to take a backslash as a separator and to add the ".fp" suffix.
    // It also expects the loaded user ID to come from the last part of the path.
    const std::string path = dir / (std::string("objects\\") + (cipher ? "sealed" : "clear"));
    FingerprintObjectSet set(FullPrint());
    ASSERT_EQ(SaveObjectToFile(path, set, cipher), 0);
    std::unique_ptr<FingerprintObjectSet> back;
    ASSERT_EQ(LoadObjectFromFile(path, back, cipher), 0);
    ASSERT_TRUE(back);
    EXPECT_EQ(Sorted(Tags(*back, "2")), Sorted(Tags(set, "2")));
    EXPECT_EQ(back->user_data().GetID(), cipher ? "sealed" : "clear");
    std::unique_ptr<MinutiaVerifyResult> result;
    // A score of at least 90 against the original print shows that the minutiae survived the round
    // trip, not just the tags.
    MinutiaVerify(testing::DevSettings(), *back, FullPrint(), result);
    ASSERT_TRUE(result);
    EXPECT_GE(result->score, 90);
  }
  // If the text "Record" appears in the enciphered bytes, the cipher was not applied.
  const std::string fp = testing::ReadFile(dir / "objects/sealed.fp");
  EXPECT_EQ(fp.find("Record"), std::string::npos) << "enciphered text is not readable";
  std::unique_ptr<FingerprintObjectSet> back;
  // An enciphered file read in the clear must fail, and so must a file that does not exist.
  // Neither call may leave a set in `back`.
  EXPECT_NE(CodeOf([&] { LoadObjectFromFile(dir / "objects/sealed", back, false); }), 0);
  EXPECT_NE(CodeOf([&] { LoadObjectFromFile(dir / "objects/missing", back, false); }), 0);
  EXPECT_FALSE(back);
  FingerprintObjectSet set(FullPrint());
  EXPECT_EQ(CodeOf([&] { SaveObjectToFile(dir / "objects/not-an-id", set, false); }), code::kBadId);
}

TEST(Pictures, SavingAgainDropsPicturesOfTheOldObject) {
  TempDir dir;
  FingerprintObjectSet with_picture(FullPrint());
  // Saving a set without picture 2's extra records over a file that held them must replace the old
  // content. The reloaded tags must match the second set only, so nothing of the first save may
  // remain.
  SaveObjectToFile(dir / "obj", with_picture, false);
  FingerprintObjectSet without(Cached(kDb1, 101, 1));
  SaveObjectToFile(dir / "obj", without, false);
  std::unique_ptr<FingerprintObjectSet> back;
  ASSERT_EQ(LoadObjectFromFile(dir / "obj", back, false), 0);
  EXPECT_EQ(Sorted(Tags(*back, "2")), Sorted(Tags(without, "2")));
}

TEST(Pictures, TemplateFileKeepsTheFirstPictureReduced) {
  TempDir dir;
  std::unique_ptr<FingerprintObjectSet> none;
  // An empty folder has no template file, and the read reports 11200.
  EXPECT_EQ(ReadTemplateFile(dir.path().string(), none), 11200);
  FingerprintObjectSet two(FullPrint());
  // The set now holds two pictures: FullPrint's 2 and the cached print copied in as 3.
  CopyAllPictures(two, Cached(kDb1, 101, 1));
  ASSERT_EQ(WriteTemplateFile(dir.path().string(), two), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / kTemplateFileName));
  std::unique_ptr<FingerprintObjectSet> kept;
  ASSERT_EQ(ReadTemplateFile(dir.path().string(), kept), 0);
  PictureNumberList pictures;
  ListPictureNumbers(*kept, pictures);
  ASSERT_EQ(pictures.count(), 1);
  const std::string name = testing::FirstPicture(*kept);
  // Only one picture is kept, reduced to proxy, minutiae and quality record. Its minutiae equal
  // FullPrint's picture 2, so the first picture is the one kept. The kept picture's name is read
  // from the file rather than assumed.
  EXPECT_EQ(Tags(*kept, name), (std::vector<std::string>{"pxy", "min", "bvv"}));
  EXPECT_EQ(testing::FindRecord(*kept, "min", name)->CastToMinutiaList()->entries(),
            testing::FindRecord(FullPrint(), "min", "2")->CastToMinutiaList()->entries());
  // A file that is not a record gives the same 11200 as a missing one.
  std::ofstream(dir / kTemplateFileName, std::ios::binary) << "not a record";
  EXPECT_EQ(ReadTemplateFile(dir.path().string(), kept), 11200);
}

// The step in the folder at `path`, held as the library holds a folder
// that passed the site rule (none when it is refused).
int RunTemplateStep(const SettingsRecord& settings, const std::filesystem::path& path, FingerprintObjectSet& fresh,
                    bool check_gate) {
  SiteFolderGuard guard;
  std::shared_ptr<const PassedFolder> opened;
  // If the folder passes the site rule, `opened` holds it. Otherwise the step gets a
  // default-constructed PassedFolder, and the refusal finding is discarded.
  guard.Check(path.string(), FolderUse::kSite, nullptr, &opened);
  const PassedFolder none;
  std::optional<kzv::SiteFolderFinding> refusal;
  return RunTemplateStep(settings, opened ? *opened : none, fresh, check_gate, &refusal);
}

TEST(Pictures, TemplateStepGatesAFingerThatWasNotLifted) {
  TempDir dir;
  const std::string folder = dir.path().string();
  SettingsRecord settings = testing::DevSettings();
  FingerprintObjectSet first(Cached(kDb1, 107, 1));
  // The runs leave a template in the folder, which ReadTemplateFile reads further down. The same
  // finger then trips the gate, another finger passes, and with `check_gate` false nothing is
  // gated.
  EXPECT_EQ(RunTemplateStep(settings, folder, first, true), 0) << "no template yet";
  FingerprintObjectSet again(Cached(kDb1, 107, 1));
  EXPECT_EQ(RunTemplateStep(settings, folder, again, true), kLowVariability);
  FingerprintObjectSet other(Cached(kDb1, 108, 1));
  EXPECT_EQ(RunTemplateStep(settings, folder, other, true), 0);
  FingerprintObjectSet same_unchecked(Cached(kDb1, 108, 1));
  EXPECT_EQ(RunTemplateStep(settings, folder, same_unchecked, false), 0);

  // A quick score above 13 means the finger stayed; 13 itself passes.
  EXPECT_EQ(LowVariabilityGate(settings, 0, 14), kLowVariability);
  EXPECT_EQ(LowVariabilityGate(settings, 0, 13), 0);

  // The threshold is a setting: what the gate lets through moves with it.
  int score = -1;
  std::unique_ptr<FingerprintObjectSet> kept;
  ASSERT_EQ(ReadTemplateFile(folder, kept), 0);
  // This is finger 108's quick score against the stored template. With the threshold set to it,
  // the score is not above the threshold and passes. One lower, the same score is above it and is
  // gated.
  ASSERT_EQ(QuickMinutiaScore(settings, Cached(kDb1, 108, 1), *kept, &score), 0);
  settings.low_variability_threshold = score;
  FingerprintObjectSet at(Cached(kDb1, 108, 1));
  EXPECT_EQ(RunTemplateStep(settings, folder, at, true), 0);
  settings.low_variability_threshold = score - 1;
  FingerprintObjectSet above(Cached(kDb1, 108, 1));
  EXPECT_EQ(RunTemplateStep(settings, folder, above, true), kLowVariability);

  // An unwritable folder costs the gate, never the call.
  std::ofstream(dir / "plain-file") << "x";
  FingerprintObjectSet lost(Cached(kDb1, 108, 1));
  EXPECT_EQ(RunTemplateStep(settings, dir / "plain-file", lost, true), 0);
}

TEST(Pictures, BioDataCarriesTheMinutiaeAndFigures) {
  MemBlock block;
  FingerprintObjectSet set(FullPrint());
  // The export must carry more than 6 bytes. The import sets user ID "55", and its minutiae must
  // match a second capture of finger 106 at or above the threshold for 1.
  ASSERT_EQ(ExportBioData(set, block), 0);
  EXPECT_GT(block.length(), 6);
  std::unique_ptr<FingerprintObjectSet> imported;
  ASSERT_EQ(ImportBioData(block.bytes(), block.length(), User("55"), imported), 0);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->user_data().GetID(), "55");
  std::unique_ptr<MinutiaVerifyResult> result;
  MinutiaVerify(testing::DevSettings(), Cached(kDb1, 106, 2), *imported, result);
  ASSERT_TRUE(result);
  EXPECT_GE(result->score, MatchThreshold(1));

  // Cutting one byte off the block, or passing no block at all, gives 3017. The failed import
  // resets `imported`.
  EXPECT_EQ(CodeOf([&] { ImportBioData(block.bytes(), block.length() - 1, User("55"), imported); }), 3017);
  EXPECT_FALSE(imported);
  EXPECT_EQ(CodeOf([&] { ImportBioData(nullptr, 0, User("55"), imported); }), 3017);
}

// Both archive kinds the library opens.
class ArchiveWrappers : public ::testing::TestWithParam<bool> {
 protected:
  // With parameter true the archive is the database file "users.mdb", opened through the
  // constructor that takes the extra 0. With false it is the folder "users". Both live in `dir_`,
  // so a second Open reopens the same archive.
  std::unique_ptr<UserArchive> Open() {
    const std::string path = GetParam() ? dir_ / "users.mdb" : dir_ / "users";
    if (GetParam()) return std::make_unique<UserArchive>(path.c_str(), 0, "a+", nullptr, 7);
    return std::make_unique<UserArchive>(path.c_str(), "a+", nullptr, 7);
  }
  void StoreThree(UserArchive& archive) {
    // Stores the first captures of fingers 101 to 103 under IDs U101 to U103. With false, the
    // archive keys each user by the ID in its user data.
    for (int f = 101; f <= 103; ++f) {
      FingerprintObjectSet set(Cached(kDb1, f, 1));
      SetUserData(set, User("U" + std::to_string(f)));
      ASSERT_EQ(StoreUser(archive, set, false), 0);
    }
  }
  std::vector<std::string> Walk(UserArchive& archive) {
    std::vector<std::string> ids;
    std::unique_ptr<FingerprintObjectSet> set;
    // Walks FirstUser, then NextUser, until any nonzero code. This collects the IDs in archive
    // order; each step replaces `set`.
    for (int rc = CodeOf([&] { FirstUser(archive, set); }); rc == 0;
         rc = CodeOf([&] { NextUser(archive, set); })) {
      ids.push_back(set->user_data().GetID());
    }
    return ids;
  }
  TempDir dir_;
};

TEST_P(ArchiveWrappers, StoreWalkReadMoveDelete) {
  auto archive = Open();
  std::unique_ptr<FingerprintObjectSet> set;
  // On an empty archive, both reading the first user and moving a user report that there is no
  // user.
  EXPECT_EQ(CodeOf([&] { FirstUser(*archive, set); }), archive_code::kNoUser);
  EXPECT_EQ(CodeOf([&] { MoveUserToHead(*archive, User("U101")); }), archive_code::kNoUser);
  StoreThree(*archive);
  EXPECT_EQ(Walk(*archive), (std::vector<std::string>{"U101", "U102", "U103"}));

  ASSERT_EQ(ReadUser(*archive, User("U102"), set), 0);
  std::unique_ptr<UserDataObject> user;
  ASSERT_EQ(GetUserData(*set, user), 0);
  EXPECT_EQ(user->NachName, "NachU102");
  int32_t score = 0;
  // The stored set must still verify against the second capture of finger 102.
  VerifyScore(testing::DevSettings(), 1, Cached(kDb1, 102, 2), *set, &score);
  EXPECT_GE(score, MatchThreshold(1));

  EXPECT_EQ(MoveUserToHead(*archive, User("U103")), 0);
  // Moving U103 to the head keeps the others in their relative order, U101 before U102.
  EXPECT_EQ(Walk(*archive), (std::vector<std::string>{"U103", "U101", "U102"}));
  EXPECT_EQ(MoveUserToHead(*archive, User("U103")), 0) << "first already";
  EXPECT_EQ(CodeOf([&] { MoveUserToHead(*archive, User("U999")); }), archive_code::kNoUser);
  // The archive is closed before the reopen, so the second Open sees what was written.
  EXPECT_EQ(archive->Close(), 0);

  // The order is the archive's: a new opening walks it the same way.
  archive = Open();
  EXPECT_EQ(Walk(*archive), (std::vector<std::string>{"U103", "U101", "U102"}));
  EXPECT_EQ(DeleteUser(*archive, User("U101")), 0);
  // A failed read resets `set`.
  EXPECT_EQ(CodeOf([&] { ReadUser(*archive, User("U101"), set); }), archive_code::kNoUser);
  EXPECT_FALSE(set);
  EXPECT_EQ(Walk(*archive), (std::vector<std::string>{"U103", "U102"}));

  // Numbered keys: the archive names the user.
  FingerprintObjectSet numbered(Cached(kDb1, 104, 1));
  // With true the archive assigns the key. The set's user data is left as cached, and the walk
  // still finds three users.
  EXPECT_EQ(StoreUser(*archive, numbered, true), 0);
  EXPECT_EQ(Walk(*archive).size(), 3u);
}

// The parameter names the two cases "Database" and "Folder".
INSTANTIATE_TEST_SUITE_P(Stores, ArchiveWrappers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Database" : "Folder"; });

}  // namespace
}  // namespace brel
