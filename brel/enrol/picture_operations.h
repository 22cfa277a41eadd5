// What the enrolment policies need of a biometric object's pictures. A
// picture is the group of records that share one name, its number in
// decimal: its "pxy" proxy (or "bmp" image), minutia list, comment, "bvv"
// quality record, "b03" image and bifurcation samples. The library's
// picture operations implement this; the policies only call it, so they
// can be tried on any set of pictures.
#ifndef BREL_ENROL_PICTURE_OPERATIONS_H_
#define BREL_ENROL_PICTURE_OPERATIONS_H_

#include <cstdint>
#include <vector>

#include "brel/records/record_set.h"

namespace brel {

class SettingsRecord;

// Picture numbers in the order they were listed.
struct PictureNumberList {
  std::vector<int32_t> numbers;
  int32_t count() const { return static_cast<int32_t>(numbers.size()); }
};

// The seven figures of a picture's "bvv" record, in this order.
struct PictureQuality {
  int32_t texture_density = 0;
  int32_t fft_quality = 0;
  int32_t area_covered = 0;
  int32_t histogram = 0;
  int32_t invalid_pixels = 0;
  int32_t minutiae = 0;
  float average_deviation = 0.0f;
};

// Every call answers 0 on success or an inner code; a call may also raise
// Failure{code} (the copies do for the first add that fails). The
// policies let a raised code travel on.
class PictureOperations {
 public:
  virtual ~PictureOperations() = default;

  // The numbers of the set's pictures: every "pxy" record's name, in set
  // order, then every "bmp" record without a "pxy" of its name. 0, or
  // 2999 when out of memory.
  virtual int ListPictureNumbers(FingerprintObjectSet& set, PictureNumberList* list) = 0;

  // The figures of the "bvv" record named `number`: the find code (0 when
  // found), 2999 when out of memory.
  virtual int ReadPictureQuality(FingerprintObjectSet& set, int32_t number, PictureQuality* quality) = 0;

  // Copies each listed picture's proxy (it takes the target's next number)
  // and its companion records (under that new number) from source to
  // target, stopping at the first number without a proxy. 0; a failing
  // add is raised.
  virtual int CopyPictureRecords(FingerprintObjectSet& target, FingerprintObjectSet& source,
                                 const PictureNumberList& list) = 0;

  // Every picture of source into target. 0; failures other than 3145 are
  // raised.
  virtual int CopyAllPictures(FingerprintObjectSet& target, FingerprintObjectSet& source) = 0;

  // Merges the set's pictures, under the given settings, into the one
  // reference the set then holds (keeping the set's user data). 0, or an
  // inner code (returned or raised).
  virtual int RebuildReferenceSet(const SettingsRecord& settings, FingerprintObjectSet& set) = 0;
};

}  // namespace brel

#endif  // BREL_ENROL_PICTURE_OPERATIONS_H_
