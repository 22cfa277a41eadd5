// Shared helpers of the matcher tests: synthetic minutia lists and the
// record sets that carry them.
#ifndef BREL_MATCHING_MATCHING_TEST_SUPPORT_H_
#define BREL_MATCHING_MATCHING_TEST_SUPPORT_H_

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/records/schema_records.h"

namespace brel::testing {

inline MinutiaRecord Minutia(int x, int y, int angle, int typ = 1, int quality = 80) {
  MinutiaRecord m;
  m.Set(x, y, angle, 3, quality, typ);
  return m;
}

// Minutiae spread over the frame, at least 12 px apart, types 1 and 2.
inline std::vector<MinutiaRecord> RandomMinutiae(std::mt19937* rng, int count, int w, int h) {
  std::uniform_int_distribution<int> xs(12, w - 13), ys(12, h - 13), angles(-180, 179), typ(1, 2);
  std::vector<MinutiaRecord> out;
  for (int tries = 0; static_cast<int>(out.size()) < count && tries < 100000; ++tries) {
    // Drawn one by one, last field first: the order of a call's arguments
    // is the compiler's, and the tests' sets must not depend on it.
    const int type = typ(*rng), angle = angles(*rng), y = ys(*rng), x = xs(*rng);
    const MinutiaRecord m = Minutia(x, y, angle, type);
    bool apart = true;
    for (const MinutiaRecord& o : out)
      if ((o.XPos - m.XPos) * (o.XPos - m.XPos) + (o.YPos - m.YPos) * (o.YPos - m.YPos) < 144) apart = false;
    if (apart) out.push_back(m);
  }
  return out;
}

// The same finger seen again: turned by angle degrees about the frame
// centre, then shifted; minutiae leaving the frame are lost.
inline std::vector<MinutiaRecord> Moved(const std::vector<MinutiaRecord>& in, double angle, int sx, int sy, int w,
                                        int h) {
  const double rad = angle * M_PI / 180.0;
  std::vector<MinutiaRecord> out;
  for (MinutiaRecord m : in) {
    const double dx = m.XPos - w / 2.0, dy = m.YPos - h / 2.0;
    m.XPos = static_cast<int>(std::lround(dx * std::cos(rad) - dy * std::sin(rad) + w / 2.0)) + sx;
    m.YPos = static_cast<int>(std::lround(dx * std::sin(rad) + dy * std::cos(rad) + h / 2.0)) + sy;
    m.Angle = static_cast<int>(std::lround(m.Angle + angle));
    if (m.Angle > 180) m.Angle -= 360;
    if (m.Angle < -180) m.Angle += 360;
    if (m.XPos >= 0 && m.XPos < w && m.YPos >= 0 && m.YPos < h) out.push_back(m);
  }
  return out;
}

inline std::unique_ptr<MinutiaList> ListOf(const std::vector<MinutiaRecord>& minutiae, const std::string& name) {
  auto list = std::make_unique<MinutiaList>();
  for (const MinutiaRecord& m : minutiae) list->Append(m);
  list->set_name(name);
  return list;
}

// A set of one person with one list (and its frame proxy) per view.
inline std::unique_ptr<FingerprintObjectSet> SetOf(const std::string& id,
                                                   const std::vector<std::vector<MinutiaRecord>>& views, int w = 224,
                                                   int h = 288) {
  auto set = std::make_unique<FingerprintObjectSet>(UserDataObject(id, "", "", "", ""));
  for (size_t v = 0; v < views.size(); ++v) {
    const std::string name = std::to_string(v + 1);
    std::unique_ptr<MinutiaList> list = ListOf(views[v], name);
    set->Adopt(list, 2);
    auto proxy = std::make_unique<ProxyRecord>();
    proxy->XDim = w;
    proxy->YDim = h;
    proxy->set_name(name);
    set->Adopt(proxy, 2);
  }
  return set;
}

}  // namespace brel::testing

#endif  // BREL_MATCHING_MATCHING_TEST_SUPPORT_H_
