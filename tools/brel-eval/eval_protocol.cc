/*
 * Reads a fingerprint set from disk and turns comparison scores into the competitions' figures.
 * ListImages finds the F_I.pgm files in finger-then-impression order, and ReadPgm loads one of
 * them. MakeProtocolPairs builds index pairs into that same ordered list, so the list must not be
 * reordered between the two calls. ComputeErrorRates and ComputeRatesAt reduce per-pair scores,
 * with refused pairs marked kRefusedPair, to rates. MakeIdentifyReferences derives seeded, turned,
 * shifted and thinned copies of minutia lists.
 */
#include "tools/brel-eval/eval_protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>

namespace brel::eval {

std::vector<ImageId> ListImages(const std::string& folder) {
  std::vector<ImageId> out;
  // Passing an error code means a missing or unreadable folder gives an empty list instead of
  // throwing.
  std::error_code ec;
  // regex_match must cover the whole name, so "x101_1.pgm" and "101_1.pgm.bak" are skipped. The
  // name keeps the digits as written, so "101_01.pgm" is named "101_01" but has impression 1.
  const std::regex pattern(R"((\d+)_(\d+)\.pgm)");
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    std::smatch m;
    if (!entry.is_regular_file() || !std::regex_match(file, m, pattern)) continue;
    out.push_back({std::stoi(m[1].str()), std::stoi(m[2].str()), m[1].str() + "_" + m[2].str()});
  }
  std::sort(out.begin(), out.end(), [](const ImageId& x, const ImageId& y) {
    return x.finger != y.finger ? x.finger < y.finger : x.impression < y.impression;
  });
  return out;
}

namespace {

// Skips blanks and comments between the header's fields.
bool HeaderNumber(std::istream& in, long* value) {
  // Consumes blanks and whole '#' lines before a number. At end of file peek gives EOF, which is
  // neither, so the extraction below fails and the header is refused.
  for (;;) {
    const int c = in.peek();
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (std::isspace(c)) {
      in.get();
    } else {
      break;
    }
  }
  return static_cast<bool>(in >> *value);
}

}  // namespace

std::unique_ptr<GrayImage> ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  // Operator >> stops at whitespace, so the magic must be followed by a blank. A missing file
  // fails here.
  if (!(in >> magic) || magic != "P5") return nullptr;
  long w = 0, h = 0, maxval = 0;
  if (!HeaderNumber(in, &w) || !HeaderNumber(in, &h) || !HeaderNumber(in, &maxval)) return nullptr;
  // The bounds keep w * h at most 4096 * 4096 bytes, and maxval 255 means exactly one byte per
  // pixel.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || maxval != 255) return nullptr;
  // Only one byte is skipped because pixel values that happen to be whitespace must not be eaten.
  in.get();  // the one blank after the header
  MemBlock pixels(w * h);
  // A file shorter than w * h pixel bytes fails here. Bytes past the end are ignored.
  if (!in.read(reinterpret_cast<char*>(pixels.bytes()), w * h)) return nullptr;
  return std::make_unique<GrayImage>(static_cast<int32_t>(w), static_cast<int32_t>(h), 8, pixels);
}

ProtocolPairs MakeProtocolPairs(const std::vector<ImageId>& images) {
  ProtocolPairs p;
  const int n = static_cast<int>(images.size());
  // Holds, in index order, each image with no lower impression of its finger. The scan is
  // quadratic in the list size.
  std::vector<int> first_of_finger;
  for (int i = 0; i < n; ++i) {
    bool first = true;
    for (int j = 0; j < n; ++j)
      if (images[j].finger == images[i].finger && images[j].impression < images[i].impression) first = false;
    if (first) first_of_finger.push_back(i);
  }
  // Only j > i is visited, so each unordered pair appears once. With the list sorted, a genuine
  // pair's first image has the lower impression. For 10 fingers of 8 impressions this gives 280
  // genuine and 2880 impostor pairs.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      if (images[i].finger == images[j].finger)
        p.genuine.push_back({i, j});
      else
        p.impostor_all.push_back({i, j});
    }
  for (size_t i = 0; i < first_of_finger.size(); ++i)
    for (size_t j = i + 1; j < first_of_finger.size(); ++j) p.impostor_fvc.push_back({first_of_finger[i], first_of_finger[j]});
  return p;
}

ErrorRates ComputeErrorRates(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  ErrorRates r;
  // Empty input returns all zeros, refusal counts included, since counting happens below.
  if (genuine.empty() || impostor.empty()) return r;
  std::vector<int> g, im;
  for (int s : genuine) {
    if (s == kRefusedPair) ++r.genuine_refused;
    else g.push_back(s);
  }
  for (int s : impostor) {
    if (s == kRefusedPair) ++r.impostor_refused;
    else im.push_back(s);
  }
  std::sort(g.begin(), g.end());
  std::sort(im.begin(), im.end());
  // Every score, and one threshold above them all (nothing accepted).
  std::vector<int64_t> thresholds(g.begin(), g.end());
  thresholds.insert(thresholds.end(), im.begin(), im.end());
  // At max + 1 every remaining genuine is below and no impostor reaches it, so FNMR is 1 and FMR
  // is 0. With all pairs refused this step gives the single threshold 0.
  thresholds.push_back(thresholds.empty() ? 0 : *std::max_element(thresholds.begin(), thresholds.end()) + int64_t{1});
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  // The denominators include refused pairs: a refused genuine adds to FNMR at every threshold, and
  // a refused impostor dilutes FMR.
  const double ng = static_cast<double>(genuine.size()), ni = static_cast<double>(impostor.size());
  const auto fnmr = [&](int64_t t) {
    return (static_cast<double>(std::lower_bound(g.begin(), g.end(), t) - g.begin()) + r.genuine_refused) / ng;
  };
  const auto fmr = [&](int64_t t) {
    return static_cast<double>(im.end() - std::lower_bound(im.begin(), im.end(), t)) / ni;
  };
  // FNMR rises and FMR falls with the threshold. t1: the highest threshold
  // with FNMR <= FMR; t2: the lowest with FNMR >= FMR (they may coincide).
  int64_t t1 = thresholds.front(), t2 = thresholds.back();
  for (int64_t t : thresholds)
    if (fnmr(t) <= fmr(t)) t1 = t;
  // Scanning down, the last hit is the lowest qualifying threshold. The top threshold always
  // qualifies (1 >= 0), so t2 is always set.
  for (auto it = thresholds.rbegin(); it != thresholds.rend(); ++it)
    if (fnmr(*it) >= fmr(*it)) t2 = *it;
  double low, high;
  // Takes the threshold with the smaller FNMR + FMR. In the "ties at the bar" test, t1 = 0 has a
  // sum of 1, so t2 = 10 gives the interval from 17/2880 to 32/280.
  if (fnmr(t1) + fmr(t1) <= fnmr(t2) + fmr(t2)) {
    low = fnmr(t1), high = fmr(t1);
  } else {
    low = fmr(t2), high = fnmr(t2);
  }
  r.eer_fvc_percent = (low + high) / 2 * 100;
  // Interpolated: the difference FNMR - FMR goes from <= 0 at t1 to >= 0 at
  // t2; where the straight line between the two points crosses 0.
  const double d1 = fnmr(t1) - fmr(t1), d2 = fnmr(t2) - fmr(t2);
  // When d2 - d1 is not positive (t1 == t2, or equal differences), the result falls back to FNMR
  // at t1. In the ties case d1 = -1, so the share is 1 / (1 + d2).
  const double share = d2 - d1 > 0 ? -d1 / (d2 - d1) : 0.0;
  r.eer_interpolated_percent = (fnmr(t1) + share * (fnmr(t2) - fnmr(t1))) * 100;
  // The top threshold always has FMR 0, so each bound ends up at most its FNMR of 100. With all
  // scores equal, as in {50,50} against {50,50}, that 100 is the result.
  r.fmr100_percent = r.fmr1000_percent = 100;
  for (int64_t t : thresholds) {
    const double f = fmr(t), nm = fnmr(t) * 100;
    if (f <= 0.01) r.fmr100_percent = std::min(r.fmr100_percent, nm);
    if (f <= 0.001) r.fmr1000_percent = std::min(r.fmr1000_percent, nm);
  }
  return r;
}

RatesAtThreshold ComputeRatesAt(const std::vector<int>& genuine, const std::vector<int>& impostor, int threshold) {
  RatesAtThreshold r;
  // The explicit refusal check also holds when threshold is INT_MIN itself.
  const auto accepted = [threshold](int s) { return s != kRefusedPair && s >= threshold; };
  // An empty side leaves its rate at 0. For example, impostors {0,5,10,20} at bar 10 give 2 of 4
  // accepted, which is 50 %.
  if (!impostor.empty())
    r.fmr_percent = 100.0 * static_cast<double>(std::count_if(impostor.begin(), impostor.end(), accepted)) /
                    static_cast<double>(impostor.size());
  if (!genuine.empty())
    r.fnmr_percent = 100.0 - 100.0 * static_cast<double>(std::count_if(genuine.begin(), genuine.end(), accepted)) /
                                 static_cast<double>(genuine.size());
  return r;
}

std::vector<std::vector<MinutiaRecord>> MakeIdentifyReferences(const std::vector<std::vector<MinutiaRecord>>& templates,
                                                               int count, int width, int height, uint32_t seed) {
  std::vector<std::vector<MinutiaRecord>> out;
  // Returning early here also avoids the modulo by zero below.
  if (templates.empty()) return out;
  // A fixed seed gives the same references on every run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> turn(-20, 20), keep(0.8, 1.0), draw(0, 1);
  std::uniform_int_distribution<int> shift(-20, 20);
  for (int k = 0; k < count; ++k) {
    // The templates are used in turn, so count may exceed their number.
    const std::vector<MinutiaRecord>& t = templates[k % templates.size()];
    // Each reference gets one turn in [-20, 20) degrees and one keep share in [0.8, 1). Each
    // minutia survives with that probability, so thinning is random, not capped.
    const double angle = turn(rng), rad = angle * M_PI / 180, share = keep(rng);
    const int sx = shift(rng), sy = shift(rng);
    std::vector<MinutiaRecord> moved;
    for (MinutiaRecord m : t) {
      if (draw(rng) > share) continue;
      // Rotates about the image centre and then adds an integer shift in [-20, 20] on each axis.
      const double dx = m.XPos - width / 2.0, dy = m.YPos - height / 2.0;
      m.XPos = static_cast<int>(std::lround(dx * std::cos(rad) - dy * std::sin(rad) + width / 2.0)) + sx;
      m.YPos = static_cast<int>(std::lround(dx * std::sin(rad) + dy * std::cos(rad) + height / 2.0)) + sy;
      // Points moved outside the frame are dropped, so a list can shrink beyond the thinning, even
      // to empty.
      if (m.XPos < 0 || m.YPos < 0 || m.XPos >= width || m.YPos >= height) continue;
      // With input angles in [-180, 180] and a turn under 20, a single wrap brings the result back
      // into range.
      m.Angle = static_cast<int>(std::lround(m.Angle + angle));
      if (m.Angle > 180) m.Angle -= 360;
      if (m.Angle < -180) m.Angle += 360;
      moved.push_back(m);
    }
    out.push_back(std::move(moved));
  }
  return out;
}

}  // namespace brel::eval
