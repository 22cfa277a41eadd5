// Two minutia lists, their frames and the matcher's tolerances from the
// input: the point matcher must neither crash nor leave its score range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "brel/matching/minutia_matcher.h"
#include "brel/records/record_set.h"
#include "brel/records/schema_records.h"

namespace {

// Input reader: once the input runs out, every read gives 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  int Signed16() { return static_cast<int16_t>(Next() | (Next() << 8)); }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Builds a set with a proxy record that gives the frame size and a list of up to 79 minutiae.
// Their raw 16-bit coordinates may lie far outside that frame. Both records carry the name "1".
std::unique_ptr<brel::FingerprintObjectSet> SetFrom(Bytes& in) {
  auto set = std::make_unique<brel::FingerprintObjectSet>(brel::UserDataObject("F", "", "", "", ""));
  auto proxy = std::make_unique<brel::ProxyRecord>();
  // The remainder keeps the sign, so sizes run from -599 to 599, zero and negative included.
  proxy->XDim = in.Signed16() % 600;
  proxy->YDim = in.Signed16() % 600;
  proxy->set_name("1");
  auto list = std::make_unique<brel::MinutiaList>();
  const int count = in.Next() % 80;
  for (int i = 0; i < count; ++i) {
    brel::MinutiaRecord m;
    m.Set(in.Signed16(), in.Signed16(), in.Signed16() % 200, 3, in.Next(), in.Next() % 9);
    list->Append(m);
  }
  list->set_name("1");
  set->Adopt(list, 2);
  set->Adopt(proxy, 2);
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  brel::MinutiaMatchParams params;
  params.MaxRad = in.Next() % 40;
  params.CatchX = in.Signed16();
  params.CatchY = in.Signed16();
  params.TypPruefung = in.Next() & 1;
  params.MaxWinkelDiff = in.Next() % 200;
  params.max_rotation = static_cast<float>(in.Next() % 40);
  // Steps run from -1 to 10, so zero and negative rotation steps reach the matcher.
  params.rotation_step = static_cast<float>(in.Next() % 12) - 1.0f;
  params.MinMinutia = in.Next() % 6;
  params.QualityDistance = static_cast<float>(in.Next() % 101) / 100.0f;
  params.Fleachendeckung = static_cast<float>(in.Next() % 101) / 100.0f;
  auto query = SetFrom(in);
  auto reference = SetFrom(in);
  brel::MinutiaMatcher matcher;
  // Inputs the matcher refuses, at set-up or in the run, end here, and only a finished run's score
  // is checked.
  if (matcher.SetParams(params) != 0) return 0;
  if (matcher.Run(*query, *reference) != 0) return 0;
  int score = 0;
  matcher.GetScore(&score);
  // The score starts at 0, so a GetScore that writes nothing still passes, and any written value
  // must lie in -1..100.
  if (score < -1 || score > 100) std::abort();
  return 0;
}
