/*
 * Checks the bfu text in both directions. Writing an empty record must give the exact fixed schema
 * text. Reading hand-built data must keep only what the fixed arrays hold: at most 20 samples per
 * branch and exactly NumTriplets triplets, or none for an out-of-range count. Whatever is kept
 * must write and read back the same.
 */
#include "brel/records/bifu_samples.h"

#include <gtest/gtest.h>

#include <string>

namespace brel {
namespace {

// Cuts kSchema just before "RecordData" and appends a data part named 3 with SamplingRate 10, the
// given count and the given triplet elements.
FingerprintObject Text(const std::string& count, const std::string& triplets) {
  FingerprintObject p;
  p.set_data(MemBlock::FromText(std::string(BifuSamplesRecord::kSchema).substr(0, std::string(BifuSamplesRecord::kSchema).rfind("RecordData")) +
                                "RecordData BifuSamples 3 { 10 ; " + count + " ; { " + triplets + " } } }"));
  return p;
}

// Sample i holds the value i, so a branch with at least two samples has Position[1] equal to 1.
std::string Branch(int samples) {
  std::string s = "{ ";
  for (int i = 0; i < samples; ++i) s += "{ " + std::to_string(i) + " } ";
  return s + "}";
}

// The written text puts each item on its own CRLF-ended line; an empty record stores rate 10 and
// count 0.
TEST(BifuSamples, SchemaTextIsFixed) {
  BifuSamplesRecord r(10);
  FingerprintObject plain;
  ASSERT_EQ(r.ToRecord(plain), 0);
  EXPECT_EQ(plain.data().Text(),
            "Record bfu\r\n{\r\nRecord Entry\r\n{\r\nType Float Position\r\n}\r\n"
            "Record Triplet\r\n{\r\nMultiplet Entry Branch1\r\nMultiplet Entry Branch2\r\nMultiplet Entry Branch3\r\n}\r\n"
            "Record BifuSamples\r\n{\r\nType Integer SamplingRate\r\nType Integer NumTriplets\r\n"
            "Multiplet Triplet Triplets\r\n}\r\n"
            "RecordData BifuSamples -\r\n{\r\n 10 ; 0 ;{\r\n}\r\n}\r\n}\r\n");
}

TEST(BifuSamples, ImportDropsWhatTheArraysCannotHold) {
  struct Case {
    const char* what;
    std::string count;
    std::string triplets;
    int expect_triplets;
    int expect_first_branch;
  };
  // A single triplet whose branches hold 2, 0 and 1 samples.
  const std::string one = "{ " + Branch(2) + " ; " + Branch(0) + " ; " + Branch(1) + " }";
  const Case cases[] = {
      {"as stored", "1", one, 1, 2},
      {"more than 20 samples", "1", "{ " + Branch(25) + " ; { } ; { } }", 1, 20},
      {"more triplets than counted", "1", one + " " + one + " " + one, 1, 2},
      {"fewer triplets than counted", "3", one, 3, 2},
      {"a negative count", "-4", one, 0, -1},
      {"a count too large to hold", "2000000000", one, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BifuSamplesRecord r(10);
    ASSERT_EQ(r.ParseData(Text(c.count, c.triplets), nullptr), 0);
    EXPECT_EQ(r.name(), "3");
    ASSERT_EQ(r.NumTriplets(), c.expect_triplets);
    // -1 marks the cases that keep no triplets, where there is no branch to inspect.
    if (c.expect_first_branch >= 0) {
      EXPECT_EQ(r.triplets()[0].branch[0].count, c.expect_first_branch);
      EXPECT_EQ(r.triplets()[0].branch[0].Position[1], 1.0f);
    }
    // Whatever was kept writes and reads back the same.
    FingerprintObject again;
    ASSERT_EQ(r.ToRecord(again), 0);
    // Built with rate 1, so reading 10 shows that SamplingRate comes from the text.
    BifuSamplesRecord back(1);
    ASSERT_EQ(back.ParseData(again, nullptr), 0);
    ASSERT_EQ(back.NumTriplets(), r.NumTriplets());
    EXPECT_EQ(back.SamplingRate, 10);
    for (int t = 0; t < r.NumTriplets(); ++t) {
      for (int b = 0; b < 3; ++b) EXPECT_EQ(back.triplets()[t].branch[b].count, r.triplets()[t].branch[b].count);
    }
  }
}

}  // namespace
}  // namespace brel
