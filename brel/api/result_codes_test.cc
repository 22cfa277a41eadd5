// Result codes: the translator and compose lists as tables, the error
// texts, the detail message.
#include "brel/api/result_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace brel {
namespace {

// Runs sample results through each conversion and checks them against fixed values; each
// expectation also fixes a base. For example, 812802 minus the folded 12802 gives kBaseDevice as
// 800000, and 729005 minus 29005 gives kBaseArchive as 700000.
TEST(ResultCodesTest, Examples) {
  // 12800 is not passed through as it stands: the compose list folds it to 12802 (see the folds
  // table below), so the result is 800000 + 12802.
  EXPECT_EQ(ComposeApiResult(kBaseDevice, 12800), 812802);
  EXPECT_EQ(ComposeApiResult(kBaseArchive, 21004), 729005);
  // 24011 is neither passed nor folded, so it is swallowed into the fatal 29000; 629000 then gives
  // kBaseImage as 600000.
  EXPECT_EQ(ComposeApiResult(kBaseImage, 24011), 629000);
  // Two different inner codes, 4818 and 4550, translate to the same result 14550; a translation is
  // many-to-one.
  EXPECT_EQ(TranslateInnerCode(4818), 14550);
  EXPECT_EQ(TranslateInnerCode(4550), 14550);
  EXPECT_EQ(TranslateInnerCode(9002), 29000);
  // Zero is kept as zero, so success never turns into an error code.
  EXPECT_EQ(TranslateInnerCode(0), 0);

  char text[kErrorTextBufferSize];
  // A known composed code returns 0 and writes the text belonging to the part below the base, here
  // 12802.
  EXPECT_EQ(GetErrorText(812802, text), 0);
  EXPECT_STREQ(text, "The picture quality is not acceptable.");
  // A negative code is itself refused: the call returns kBaseImage + 29000 and still fills the
  // buffer with the unknown-code text.
  EXPECT_EQ(GetErrorText(-29002, text), 629000);
  EXPECT_STREQ(text, "Unknown errorcode");
  // An unknown but non-negative code still returns 0; only the text shows that it is unknown.
  EXPECT_EQ(GetErrorText(99999, text), 0);
  EXPECT_STREQ(text, "Unknown errorcode");
  EXPECT_EQ(GetErrorText(624013, text), 0);
  EXPECT_STREQ(text, "Parameter Timeout missing in registry.");

  // The detail joins "ERROR <result>:", the result's text and, on its own line, the inner code's
  // text, with the inner code in brackets at the end.
  EXPECT_EQ(DetailMessage(TranslateInnerCode(2801), 2801),
            "ERROR 12801:\nThe picture quality is not acceptable.\nToo many invalid pixel. (2801)");
}

// Each compose rule is checked under a different base to show that the rules do not depend on the
// base.
TEST(ResultCodesTest, ComposeListPassesFoldsAndSwallows) {
  const struct {
    int low, high;
  } passing[] = {{11000, 11000}, {11010, 11010}, {11160, 11160}, {11170, 11171}, {11200, 11200}, {11203, 11204},
                 {11298, 11299}, {11705, 11707}, {11800, 11800}, {12801, 12802}, {14400, 14400}, {14501, 14502},
                 {14550, 14551}, {21000, 21002}, {21006, 21011}, {21101, 21104}, {22999, 22999}, {24000, 24010},
                 {24013, 24031}, {24100, 24101}, {24123, 24123}, {24200, 24200}, {24302, 24302}, {24601, 24601},
                 {24810, 24810}, {24820, 24820}, {24828, 24828}, {24830, 24830}, {24840, 24840}, {24850, 24850},
                 {24860, 24860}, {24870, 24870}, {24875, 24875}, {24880, 24880}, {24890, 24890}, {29001, 29004},
                 {29006, 29008}, {22514, 22514}};
  // Counts every code walked through the ranges, so that a dropped or shortened range shows up in
  // the total below.
  int passed = 0;
  for (const auto& r : passing) {
    for (int c = r.low; c <= r.high; ++c, ++passed) EXPECT_EQ(ComposeApiResult(kBaseArchive, c), kBaseArchive + c);
  }
  // 90 is the sum of the range widths; for example, {24013, 24031} alone contributes 19.
  EXPECT_EQ(passed, 90);
  const struct {
    int from, to;
  } folds[] = {{11001, 11203}, {11201, 29002}, {12800, 12802}, {12803, 12802}, {12804, 12802},
               {13022, 11298}, {17000, 29002}, {21003, 29001}, {21004, 29005}, {21005, 29002}};
  // Each folded code keeps the base and swaps only the code; the failing code is streamed into the
  // message to name the broken row.
  for (const auto& f : folds) EXPECT_EQ(ComposeApiResult(kBaseProcessing, f.from), kBaseProcessing + f.to) << f.from;
  // Swallowed codes include 1, 99999 and -5, so codes out of range and negative codes also end in
  // the fatal 29000.
  for (int c : {24011, 24012, 29000, 29005, 22001, 22002, 22500, 22513, 22515, 11150, 11702, 14503, 24602, 1, 99999,
                -5}) {
    EXPECT_EQ(ComposeApiResult(kBaseFree, c), kBaseFree + 29000) << c;
  }
}

// One row for each entry of the translation list, followed by inner codes that are not listed.
TEST(ResultCodesTest, TranslateListEveryEntry) {
  const struct {
    int inner, code;
  } cases[] = {
      {3013, 11000}, {3015, 11000}, {3090, 11001}, {3160, 11001}, {3139, 11200}, {3161, 11200}, {2010, 11201},
      {3140, 11202}, {2004, 11203}, {3126, 11203}, {3128, 11203}, {3146, 11203}, {3147, 11203}, {3127, 11204},
      {3141, 11299}, {7002, 11702}, {7003, 11703}, {7008, 11704}, {7020, 11705}, {7019, 11706}, {7021, 11707},
      {2003, 12003}, {2106, 12106}, {2800, 12800}, {2801, 12801}, {2802, 12802}, {2803, 12803}, {3047, 12803},
      {2804, 12804}, {3022, 13022}, {4102, 14102}, {4400, 14400}, {4501, 14501}, {4502, 14502}, {4503, 14503},
      {3033, 17000}, {3035, 17000}, {3054, 17000}, {3055, 17000}, {8002, 18000}, {3091, 21000}, {3098, 21000},
      {3163, 21000}, {3099, 21001}, {3104, 21001}, {3162, 21001}, {3097, 21002}, {3112, 21002}, {3114, 21002},
      {3159, 21002}, {3089, 21003}, {3096, 21003}, {3110, 21003}, {3158, 21003}, {3105, 21004}, {3165, 21004},
      {2529, 21005}, {3115, 21006}, {3118, 21006}, {3125, 21006}, {3119, 21007}, {3120, 21008}, {3122, 21008}, {3170, 21009}, {3171, 21011}, {3172, 21010}, {3106, 21000},
      {3084, 21101}, {3085, 21102}, {3018, 21103}, {3086, 21103}, {3149, 21103}, {3166, 21103}, {3167, 21104},
      {3144, 21299}, {2001, 22001}, {2002, 22002}, {2300, 22300}, {6002, 22300}, {2301, 22301}, {6004, 22301},
      {2508, 22500}, {2514, 22501}, {2509, 22502}, {2510, 22503}, {2511, 22504}, {2512, 22505}, {2513, 22507},
      {2507, 22508}, {2500, 22509}, {2503, 22512}, {2506, 22515}, {2550, 22550}, {2556, 22556}, {2561, 22561},
      {2605, 22562}, {2606, 22563}, {2562, 22564}, {2563, 22565}, {2600, 22600}, {2604, 22604}, {2999, 22999},
      {3003, 22999}, {3008, 22999}, {3009, 22999}, {3029, 22999}, {3066, 22999}, {3111, 22999}, {4510, 22999},
      {6000, 22999}, {6001, 22999}, {6800, 22999}, {7001, 22999}, {7808, 22999}, {8102, 22999}, {4000, 24000},
      {4002, 24002}, {4004, 24004}, {4012, 24012}, {4014, 24014}, {4017, 24017}, {4100, 24100}, {4101, 24101},
      {4200, 24200}, {4820, 24200}, {4300, 24300}, {4301, 24301}, {4302, 24302}, {4812, 24601}, {4813, 24602},
      {4814, 24604}, {4815, 24605}, {4816, 24606}, {4817, 24607}, {4801, 24810}, {4802, 24820}, {4828, 24828},
      {4803, 24830}, {4804, 24840}, {4805, 24850}, {4806, 24860}, {4807, 24870}, {4808, 24875}, {4809, 24880},
      {4810, 24890}, {6003, 26004}, {8101, 28101}, {8103, 28103}, {2901, 29001},
      // Not listed: the fatal code.
      {4013, 29000}, {4823, 29000}, {2605 + 1000, 29000}, {3145, 29000}, {9002, 29000}, {-1, 29000},
  };
  // 2605 + 1000 = 3605 has no entry, so it falls to 29000 like 4013, 9002 and -1.
  for (const auto& c : cases) EXPECT_EQ(TranslateInnerCode(c.inner), c.code) << c.inner;
}

// A busy archive has a code of its own: the archive-open texts before it
// stay as they were.
TEST(ResultCodesTest, ArchiveInUseHasACodeAndText) {
  // 3170 translates to 21009; under kBaseArchive this gives 700000 + 21009 = 721009.
  EXPECT_EQ(ComposeApiResult(kBaseArchive, TranslateInnerCode(3170)), 721009);
  char text[kErrorTextBufferSize];
  EXPECT_EQ(GetErrorText(721009, text), 0);
  EXPECT_STREQ(text, "Archive in use. Possible problem: The archive is opened by another handle or program");
  EXPECT_EQ(DetailMessage(21009, 3170),
            "ERROR 21009:\nArchive in use. Possible problem: The archive is opened by another handle or program (3170)");
  EXPECT_EQ(GetErrorText(721001, text), 0);
  EXPECT_STREQ(text, "Error while changing to or from archive directory.");
  EXPECT_EQ(GetErrorText(721008, text), 0);
  EXPECT_STREQ(text, "Archive corrupt.");
}

// An archive that cannot be locked and an entry that could not be read now
// have codes of their own, apart from the damaged-entry code.
TEST(ResultCodesTest, UnlockableArchivesAndPassingFaultsHaveCodesAndTexts) {
  char text[kErrorTextBufferSize];
  EXPECT_EQ(ComposeApiResult(kBaseArchive, TranslateInnerCode(3171)), 721011);
  EXPECT_EQ(GetErrorText(721011, text), 0);
  EXPECT_STREQ(text,
               "Archive cannot be locked. Possible problem: The lock file belongs to another account or the file "
               "system does not support locks");
  // 3172 translates to 21010 and is composed under kBaseImage here, giving 621010; its text is
  // then read under the archive base.
  EXPECT_EQ(ComposeApiResult(kBaseImage, TranslateInnerCode(3172)), 621010);
  EXPECT_EQ(GetErrorText(721010, text), 0);
  EXPECT_STREQ(text,
               "Settings or archive could not be accessed now. Possible problem: A passing shortage of file handles, "
               "memory or disk space, or an input/output error. Try again");
  // A passing fault must stay apart from 3149's code (21103 in the table), so that callers can
  // tell a retry case from a lasting one.
  EXPECT_NE(TranslateInnerCode(3172), TranslateInnerCode(3149));
  EXPECT_EQ(DetailMessage(21011, 3171),
            "ERROR 21011:\nArchive cannot be locked. Possible problem: The lock file belongs to another account or "
            "the file system does not support locks (3171)");
}

// The translator stores the detail of its last non-zero translation and hands it out through
// detail().
TEST(ResultCodesTest, TranslatorKeepsTheLastDetail) {
  ErrorTranslator translator;
  EXPECT_EQ(translator.Translate(4002), 24002);
  EXPECT_EQ(translator.detail(), "ERROR 24002:\nParameter ResolutionX invalid in registry. (4002)");
  // Translating 0 returns 0 without touching the stored detail, so the earlier 24002 message
  // survives.
  EXPECT_EQ(translator.Translate(0), 0);
  EXPECT_EQ(translator.detail(), "ERROR 24002:\nParameter ResolutionX invalid in registry. (4002)");
  const struct {
    int inner;
    const char* detail;
  } cases[] = {
      {9002, "ERROR 29000:\nFatal system error. (9002)"},
      {2300, "ERROR 22300:\nThe file .dat could not be found. (2300)"},
      {4804, "ERROR 24840:\nUnable to start parallel port driver. Possible problem: File par1284.sys is missing or "
             "you do not have administrator rights. (4804)"},
      {4820, "ERROR 24200:\nInvalid sensor port. (4820)"},
      {2106, "ERROR 12106:\nFatal system error. (2106)"},
      {2503, "ERROR 22512:\nThe parameter 'TypPruefung' has been set incorrectly in the file tesmar.ini.  (2503)"},
  };
  // The return value is ignored here; each row checks only the detail text that the translation
  // leaves behind.
  for (const auto& c : cases) {
    translator.Translate(c.inner);
    EXPECT_EQ(translator.detail(), c.detail);
  }
}

// Walks the whole text table and checks that each text is copied whole into the caller's buffer
// without writing past it.
TEST(ResultCodesTest, EveryTextFitsTheCallersBuffer) {
  std::size_t count = 0;
  const int* codes = ApiErrorTextCodes(&count);
  // The table lists 102 codes that have a text; ApiErrorTextCodes reports the count through its
  // out parameter.
  EXPECT_EQ(count, 102u);
  std::size_t longest = 0;
  int longest_code = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = std::strlen(ApiErrorText(codes[i]));
    if (n > longest) {
      longest = n;
      longest_code = codes[i];
    }
    // Written whole, with a guard byte behind the caller's 163 that stays.
    char buffer[kErrorTextBufferSize + 1];
    // The guard byte sits one past the buffer size; if GetErrorText wrote more than
    // kErrorTextBufferSize bytes, it would be overwritten.
    buffer[kErrorTextBufferSize] = 'G';
    // Each text is fetched under kBaseDevice; the call must return 0 for every listed code.
    EXPECT_EQ(GetErrorText(kBaseDevice + codes[i], buffer), 0) << codes[i];
    EXPECT_STREQ(buffer, ApiErrorText(codes[i]));
    EXPECT_EQ(buffer[kErrorTextBufferSize], 'G');
  }
  // 162 characters plus the terminating zero fill the 163-byte buffer exactly; a longer text would
  // break the guard check above.
  EXPECT_EQ(longest, 162u);
  EXPECT_EQ(longest_code, 24840);
  EXPECT_STREQ(ApiErrorText(24890),
               "Driver could not be opened. Possible problem: File par1284.sys is missing or you do not have "
               "administrator rights or invalid Port in registry.");
  EXPECT_STREQ(ApiErrorText(24850),
               "Unable to stop parallel port driver. Possible problem: File par1284.sys is missing or you do not have "
               "administrator rights. to install and stop driver.");
  EXPECT_STREQ(ApiErrorText(24000), "Parameter Port missing in registry.");
  // 24300 is a valid translation result (from 4300) but has no text, and ApiErrorText returns null
  // for it.
  EXPECT_EQ(ApiErrorText(24300), nullptr);
}

}  // namespace
}  // namespace brel
