// minutia-net-train: trains the minutia-check net on the pipeline's own
// candidates from the development sets and measures whether switching the
// check on lowers the equal error rate on fingers it never saw.
//
//   minutia-net-train [--data DIR] [--out BASE] [--k N] [--epochs N]
//                     [--hidden N] [--diameter N] [--seed N] [--eval-only]
//                     [--patch-orientation]
//
// Fingers 101-105 of each set train, 106-110 are held out. See README.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "brel/extraction/extract_features.h"
#include "brel/extraction/extraction_context.h"
#include "brel/extraction/foreground_mask.h"
#include "brel/extraction/neural_minutia_check.h"
#include "brel/extraction/neural_net.h"
#ifdef MNT_WITH_BREL_MATCHER
#include "brel/matching/minutia_matcher.h"
#include "brel/records/record_set.h"
#include "brel/records/schema_records.h"
#endif
#include "tools/minutia_net_train/backprop.h"
#include "tools/minutia_net_train/minutia_pairing.h"

namespace mnt = minutia_net_train;
using brel::GrayImage;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Directory names under --data; each holds "<finger>_<impression>.pgm".
const char* const kSets[] = {"fvc2000_db1b", "fvc2000_db3b"};
// Fingers 101..110 with 8 impressions each; main and MeasureHeldOut treat finger indices below
// kTrainFingers (101-105) as training and the rest as held out.
constexpr int kFirstFinger = 101, kFingers = 10, kImpressions = 8, kTrainFingers = 5;

// Defaults; main's flag parsing overrides them.
struct Options {
  std::string data = "../shared/data/fingerprints";
  std::string out = "tools/minutia_net_train/net/minutia_net";
  // Minimum number of other impressions that must pair a candidate (genuine) or cover its place
  // (spurious) in LabelFinger.
  int k = 3;
  int epochs = 40;
  int hidden = 32;
  // Disc diameter that sizes the net's input count through DiscRows and DiscPixels when a new net
  // is created.
  int diameter = 19;
  // Seeds net creation, the background sampling rng and training.
  uint32_t seed = 26;
  bool eval_only = false;
  int orientation_flag = 0;  // 0: turn by the candidate's own angle, 1: by the patch's
};

// One picture with its foreground mask and extracted candidates; label runs parallel to candidates
// once LabelFinger has filled it. Code tests mask for null before using it.
struct Impression {
  explicit Impression(const GrayImage& picture) : image(picture) {}
  GrayImage image;
  std::unique_ptr<GrayImage> mask;
  std::vector<brel::NetMinutia> candidates;
  std::vector<int> label;  // per candidate: 0..4, 2 = spurious, -1 = undecided
};

// Accepts only binary P5 with maxval 255 and positive size, one byte per pixel; anything else
// gives nullopt.
std::optional<GrayImage> ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  if (!(in >> magic >> w >> h >> maxval) || magic != "P5" || maxval != 255 || w <= 0 || h <= 0) return std::nullopt;
  // Consumes the single whitespace byte after maxval; without this, that byte would be read as the
  // first pixel.
  in.get();
  GrayImage image(w, h, 8, 0);
  // A file shorter than w*h pixel bytes gives nullopt.
  if (!in.read(reinterpret_cast<char*>(image.pixels()), static_cast<std::streamsize>(w) * h)) return std::nullopt;
  return image;
}

// Built from the image's own pixel pointer, so the view is usable only while g lives; note the
// height-before-width order.
brel::NetImage View(const GrayImage& g) { return brel::NetImage{g.pixels(), g.height(), g.width(), {}}; }

std::vector<mnt::Point> Points(const std::vector<brel::NetMinutia>& list) {
  std::vector<mnt::Point> out;
  // Keeps the type because LabelFinger splits genuine labels by its parity.
  for (const brel::NetMinutia& m : list) out.push_back({double(m.x), double(m.y), double(m.angle), m.type});
  return out;
}

bool Inside(const GrayImage& mask, double x, double y) {
  // Rounds to the nearest pixel; points off the image or on a zero mask value are outside.
  const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
  return ix >= 0 && iy >= 0 && ix < mask.width() && iy < mask.height() && mask.at(ix, iy) != 0;
}

// Only orientation_flag comes from the options; everything else keeps the check's defaults.
brel::NetCheckSettings CheckSettings(const Options& opt) {
  brel::NetCheckSettings s;  // the check's defaults; the net belongs to its orientation source
  s.orientation_flag = opt.orientation_flag;
  return s;
}

// Labels from the other impressions of the same finger: paired in at least
// k of them -> genuine; paired in none although at least k of them cover the
// place -> spurious (class 2); anything between stays out of the training.
void LabelFinger(std::vector<Impression>& imps, int k, const mnt::PairingRules& rules) {
  const int n = static_cast<int>(imps.size());
  std::vector<std::vector<mnt::Point>> pts(n);
  for (int i = 0; i < n; ++i) pts[i] = Points(imps[i].candidates);
  for (int i = 0; i < n; ++i) {
    std::vector<int> seen(pts[i].size(), 0), covered(pts[i].size(), 0);
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      int pairs = 0;
      const mnt::Transform t = mnt::Align(pts[i], pts[j], rules, pairs);
      // An impression with fewer than 6 pairs adds to neither count for any candidate of i.
      if (pairs < 6) continue;  // no trustworthy overlap
      const std::vector<int> m = mnt::Pair(pts[i], pts[j], t, rules);
      for (size_t c = 0; c < pts[i].size(); ++c) {
        if (m[c] >= 0) ++seen[c];
        // Maps the candidate into j's frame to ask whether j's foreground reaches that place,
        // whether or not j paired it.
        const mnt::Point p = t.Apply(pts[i][c]);
        // An impression without a mask never counts as covering.
        if (imps[j].mask && Inside(*imps[j].mask, p.x, p.y)) ++covered[c];
      }
    }
    imps[i].label.assign(pts[i].size(), -1);
    for (size_t c = 0; c < pts[i].size(); ++c) {
      // Genuine candidates get 4 for odd types and 1 otherwise; ClassOf later lowers these to 3 or
      // 0 by direction. With k = 3: seen 3 gives genuine, seen 0 with covered 4 gives 2, seen 1
      // stays -1.
      if (seen[c] >= k) imps[i].label[c] = imps[i].candidates[c].type % 2 == 1 ? 4 : 1;  // direction fixed later
      else if (seen[c] == 0 && covered[c] >= k) imps[i].label[c] = 2;
    }
  }
}

// Angles of the candidates against the orientation the check measures (y
// up): finds the sign and offset that relate the two frames.
struct AngleFrame {
  int sign = 1;
  int offset = 0;
  // With sign -1 and offset 90, a candidate angle of 30 maps to 60.
  double Up(double a) const { return sign * a + offset; }
};

// Tries the four sign/offset pairs over every genuine candidate the view can load, and keeps the
// pair whose mean deviation from the patch orientation is smallest; it needs labels from
// LabelFinger and a prepared view.
AngleFrame FindAngleFrame(std::vector<std::vector<std::vector<Impression>>>& data, brel::NetPatchView& view) {
  AngleFrame best;
  double best_dev = 1e9;
  for (int sign : {1, -1}) {
    for (int offset : {0, 90}) {
      double dev = 0;
      int n = 0;
      for (auto& set : data)
        for (auto& finger : set)
          for (auto& imp : finger)
            for (size_t c = 0; c < imp.candidates.size(); ++c) {
              if (imp.label[c] == -1 || imp.label[c] == 2) continue;
              if (!view.Load(View(imp.image), imp.candidates[c])) continue;
              const double theta = view.theta() * 180.0 / kPi;
              // Folding by 180 ignores direction: an AngleDiff of 170 counts as 10, and one of 180
              // counts as 0.
              const double d = std::fmod(mnt::AngleDiff(sign * imp.candidates[c].angle + offset, theta), 180.0);
              dev += std::min(d, 180.0 - d);
              ++n;
            }
      // With no usable candidate the mean is 1e9, which never beats the initial best_dev, so the
      // frame stays sign +1, offset 0.
      dev = n > 0 ? dev / n : 1e9;
      std::printf("angle frame sign %+d offset %d: mean deviation from the patch orientation %.1f deg (%d)\n", sign,
                  offset, dev, n);
      // Strict comparison keeps the earlier combination on a tie.
      if (dev < best_dev) {
        best_dev = dev;
        best = AngleFrame{sign, offset};
      }
    }
  }
  return best;
}

// Undecided and spurious labels pass through; genuine ones become 1 or 4 when the candidate points
// within 90 degrees of the patch orientation, else 0 or 3. Example: base 4, Up angle 10, theta 170
// gives a difference of 160, so class 3.
int ClassOf(const Impression& imp, size_t c, double theta_deg, const AngleFrame& frame) {
  const int base = imp.label[c];
  if (base != 1 && base != 4) return base;
  const bool along = mnt::AngleDiff(frame.Up(imp.candidates[c].angle), theta_deg) < 90.0;
  return along ? base : base - 1;  // 1 / 4 along, 0 / 3 against
}

void AddSamples(Impression& imp, brel::NetPatchView& view, const AngleFrame& frame, const brel::NeuralNet& net,
                std::mt19937& rng, std::vector<mnt::Sample>& out, int (&counts)[5]) {
  // One sample object reused for every push; only its inputs and label change.
  mnt::Sample s;
  s.inputs.resize(net.inputs());
  const brel::NetImage img = View(imp.image);
  for (size_t c = 0; c < imp.candidates.size(); ++c) {
    // Undecided candidates and those the view cannot load give no sample.
    if (imp.label[c] < 0 || !view.Load(img, imp.candidates[c])) continue;
    s.label = ClassOf(imp, c, view.theta() * 180.0 / kPi, frame);
    // The check sums the answers around the best grid point: teach the
    // centre and its four neighbours for true minutiae.
    const int reach = s.label == 2 ? 0 : 1;
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) {
        if (std::abs(dx) + std::abs(dy) > 1) continue;
        // Offsets whose inputs cannot be taken are dropped without counting.
        if (!view.Inputs(dx, dy, s.inputs.data())) continue;
        out.push_back(s);
        ++counts[s.label];
      }
  }
  // Background: foreground points away from every candidate.
  std::uniform_int_distribution<int> rx(0, imp.image.width() - 1), ry(0, imp.image.height() - 1);
  int added = 0;
  // Up to 400 random tries, stopping at 12 background samples per impression.
  for (int tries = 0; tries < 400 && added < 12; ++tries) {
    brel::NetMinutia p;
    p.x = rx(rng);
    p.y = ry(rng);
    // An impression without a mask gets no background samples.
    if (!imp.mask || imp.mask->at(p.x, p.y) == 0) continue;
    const bool near = std::any_of(imp.candidates.begin(), imp.candidates.end(), [&p](const brel::NetMinutia& m) {
      // Points within 12 px of any candidate are not background.
      return std::hypot(m.x - p.x, m.y - p.y) < 12.0;
    });
    if (near || !view.Load(img, p) || !view.Inputs(0, 0, s.inputs.data())) continue;
    s.label = 2;
    out.push_back(s);
    ++counts[2];
    ++added;
  }
}

#ifdef MNT_WITH_BREL_MATCHER
// The library's own point matcher with its default settings, as brel-eval
// runs it.
std::unique_ptr<brel::FingerprintObjectSet> SetOf(const std::vector<brel::NetMinutia>& minutiae, int w, int h) {
  // Wraps the minutiae as the matcher expects: a set holding a minutia list and a proxy record
  // with the picture size, both named "1".
  auto set = std::make_unique<brel::FingerprintObjectSet>(brel::UserDataObject("F", "", "", "", ""));
  auto list = std::make_unique<brel::MinutiaList>();
  brel::RebuildMinutiaList(minutiae, *list);
  list->set_name("1");
  set->Adopt(list, 2);
  auto proxy = std::make_unique<brel::ProxyRecord>();
  proxy->XDim = w;
  proxy->YDim = h;
  proxy->set_name("1");
  set->Adopt(proxy, 2);
  return set;
}

// lists holds one entry per held-out finger, each a list of impressions. Each unordered pair is
// scored once: same-finger pairs as genuine, pairs with later fingers as impostor.
double BrelMatcherEer(const std::vector<std::vector<std::vector<brel::NetMinutia>>>& lists, int w, int h) {
  std::vector<std::vector<std::unique_ptr<brel::FingerprintObjectSet>>> sets(lists.size());
  for (size_t f = 0; f < lists.size(); ++f)
    for (const auto& l : lists[f]) sets[f].push_back(SetOf(l, w, h));
  brel::MinutiaMatcher matcher;
  brel::MinutiaMatchParams params;
  matcher.SetParams(params);
  auto score = [&matcher](brel::FingerprintObjectSet& a, brel::FingerprintObjectSet& b) {
    // A failed run scores -1.
    if (matcher.Run(a, b) != 0) return -1.0;
    int s = -1;
    matcher.GetScore(&s);
    return static_cast<double>(s);
  };
  std::vector<double> genuine, impostor;
  for (size_t f = 0; f < sets.size(); ++f)
    for (size_t i = 0; i < sets[f].size(); ++i) {
      for (size_t j = i + 1; j < sets[f].size(); ++j) genuine.push_back(score(*sets[f][i], *sets[f][j]));
      for (size_t g = f + 1; g < sets.size(); ++g)
        for (size_t j = 0; j < sets[g].size(); ++j) impostor.push_back(score(*sets[f][i], *sets[g][j]));
    }
  return mnt::EqualErrorRate(genuine, impostor);
}
#endif

// Error rates and kept share in percent; the matcher fields stay -1 unless the library matcher is
// built, which main uses to decide whether to print them.
struct Eer {
  double base = 0, net = 0;
  double filtered = 0;  // the pipeline's minutiae the check keeps, unmoved
  double matcher_base = -1, matcher_net = -1;  // with the library's matcher, when built
  double kept = 0;  // share of candidates the check keeps
};

// Scores only fingers from kTrainFingers on. base, net and filtered are indexed by finger and keep
// empty entries for training fingers, which the eer lambda skips; raw_base and raw_net hold only
// held-out fingers, counted from 0.
Eer MeasureHeldOut(std::vector<std::vector<Impression>>& fingers, brel::MinutiaNetCheck& check,
                   const mnt::PairingRules& rules) {
  std::vector<std::vector<std::vector<mnt::Point>>> base(fingers.size()), net(fingers.size()),
      filtered(fingers.size());
  std::vector<std::vector<std::vector<brel::NetMinutia>>> raw_base, raw_net;
  size_t total = 0, kept = 0;
  for (size_t f = kTrainFingers; f < fingers.size(); ++f) {
    raw_base.emplace_back();
    raw_net.emplace_back();
    for (Impression& imp : fingers[f]) {
      base[f].push_back(Points(imp.candidates));
      raw_base.back().push_back(imp.candidates);
      std::vector<brel::NetMinutia> confirmed;
      // The check on the full candidate list; its confirmed output is what "with the check" is
      // scored on.
      check.Check(View(imp.image), imp.candidates, confirmed);
      total += imp.candidates.size();
      kept += confirmed.size();
      net[f].push_back(Points(confirmed));
      raw_net.back().push_back(confirmed);
      // One candidate at a time: which of them the check would keep at all.
      std::vector<brel::NetMinutia> kept_here;
      // One Check call per candidate, so filtered holds the original, unmoved candidates the check
      // would keep.
      for (const brel::NetMinutia& c : imp.candidates) {
        std::vector<brel::NetMinutia> one;
        check.Check(View(imp.image), {c}, one);
        if (!one.empty()) kept_here.push_back(c);
      }
      filtered[f].push_back(Points(kept_here));
    }
  }
  // Same pair scheme as BrelMatcherEer: with 5 held-out fingers of 8 impressions, 140 genuine and
  // 640 impostor scores.
  auto eer = [&](const std::vector<std::vector<std::vector<mnt::Point>>>& sets) {
    std::vector<double> genuine, impostor;
    for (size_t f = kTrainFingers; f < sets.size(); ++f) {
      for (size_t i = 0; i < sets[f].size(); ++i) {
        for (size_t j = i + 1; j < sets[f].size(); ++j) genuine.push_back(mnt::MatchScore(sets[f][i], sets[f][j], rules));
        for (size_t g = f + 1; g < sets.size(); ++g)
          for (size_t j = 0; j < sets[g].size(); ++j) impostor.push_back(mnt::MatchScore(sets[f][i], sets[g][j], rules));
      }
    }
    return mnt::EqualErrorRate(genuine, impostor);
  };
  Eer e;
  e.base = eer(base);
  e.net = eer(net);
  e.filtered = eer(filtered);
#ifdef MNT_WITH_BREL_MATCHER
  // The first image of the set gives the size passed to every record.
  const int w = fingers[0][0].image.width(), h = fingers[0][0].image.height();
  e.matcher_base = BrelMatcherEer(raw_base, w, h);
  e.matcher_net = BrelMatcherEer(raw_net, w, h);
#endif
  // No candidates at all gives 0.
  e.kept = total > 0 ? 100.0 * kept / total : 0;
  return e;
}

int Usage() {
  std::fprintf(stderr,
               "usage: minutia-net-train [--data DIR] [--out BASE] [--k N] [--epochs N] [--hidden N]\n"
               "                         [--diameter N] [--seed N] [--eval-only] [--patch-orientation]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the next argument as the flag's value by advancing i; returns null when none is
    // left.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--eval-only") {
      opt.eval_only = true;
      continue;
    }
    if (a == "--patch-orientation") {
      opt.orientation_flag = 1;
      continue;
    }
    // Any flag other than the two switches needs a value; an unknown flag still consumes one
    // before Usage is returned.
    if ((v = value()) == nullptr) return Usage();
    if (a == "--data") opt.data = v;
    else if (a == "--out") opt.out = v;
    else if (a == "--k") opt.k = std::atoi(v);
    else if (a == "--epochs") opt.epochs = std::atoi(v);
    else if (a == "--hidden") opt.hidden = std::atoi(v);
    else if (a == "--diameter") opt.diameter = std::atoi(v);
    else if (a == "--seed") opt.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    else return Usage();
  }

  // The pipeline's candidates of every impression.
  std::vector<std::vector<std::vector<Impression>>> data(2);
  // Every image must read; the first unreadable one ends the run with 1.
  for (int s = 0; s < 2; ++s) {
    data[s].resize(kFingers);
    for (int f = 0; f < kFingers; ++f) {
      for (int i = 1; i <= kImpressions; ++i) {
        const std::string path =
            opt.data + "/" + kSets[s] + "/" + std::to_string(kFirstFinger + f) + "_" + std::to_string(i) + ".pgm";
        std::optional<GrayImage> img = ReadPgm(path);
        if (!img) {
          std::fprintf(stderr, "cannot read %s\n", path.c_str());
          return 1;
        }
        Impression imp(*img);
        brel::ExtractionContext context;
        context.keep_images = 0;
        brel::MinutiaList list;
        int32_t quality[6] = {};
        // Extraction reports failure by throwing an int; the failure is printed and the impression
        // keeps whatever the list holds.
        try {
          brel::ExtractFeatures(imp.image, context, list, quality, nullptr);
        } catch (int code) {
          std::fprintf(stderr, "%s: extraction failed with %d\n", path.c_str(), code);
        }
        brel::ComputeForegroundMask(imp.image, imp.mask);
        imp.candidates = brel::NetCandidates(list);
        data[s][f].push_back(std::move(imp));
      }
    }
  }
  const mnt::PairingRules rules;
  // Index 0 counts undecided, 1 spurious, 2 genuine (labels 1 and 4 before the direction split).
  int labelled[3] = {};
  for (auto& set : data)
    for (auto& finger : set) {
      LabelFinger(finger, opt.k, rules);
      for (auto& imp : finger)
        for (int l : imp.label) ++labelled[l < 0 ? 0 : l == 2 ? 1 : 2];
    }
  std::printf("candidates: %d genuine (seen in >= %d other impressions), %d spurious, %d undecided\n", labelled[2],
              opt.k, labelled[1], labelled[0]);

  auto net = std::make_shared<brel::NeuralNet>();
  // --eval-only loads the net stored at --out; otherwise a fresh net is created whose input count
  // comes from the disc of the given diameter.
  if (opt.eval_only) {
    if (int rc = net->Load(opt.out); rc != 0) {
      std::fprintf(stderr, "cannot load %s: %d\n", opt.out.c_str(), rc);
      return 1;
    }
  } else {
    const int inputs = brel::DiscPixels(brel::DiscRows(opt.diameter));
    net->Create(inputs, opt.hidden, brel::TransferFunction::kSigmoidal, true, opt.seed);
  }
  const brel::NetCheckSettings settings = CheckSettings(opt);
  brel::NetPatchView view(*net, settings);
  // The view must be prepared before FindAngleFrame and AddSamples load patches through it.
  if (int rc = view.Prepare(); rc != 0) {
    std::fprintf(stderr, "bad check settings: %d\n", rc);
    return 1;
  }
  const AngleFrame frame = FindAngleFrame(data, view);
  std::printf("angle frame: up = %+d x angle + %d\n", frame.sign, frame.offset);

  std::mt19937 rng(opt.seed);
  std::vector<mnt::Sample> train, held;
  int train_counts[5] = {}, held_counts[5] = {};
  // All impressions draw from one rng in a fixed loop order, so the background samples depend only
  // on the seed. Held-out fingers give samples too, but only for the accuracy figure.
  for (auto& set : data)
    for (int f = 0; f < kFingers; ++f)
      for (auto& imp : set[f])
        AddSamples(imp, view, frame, *net, rng, f < kTrainFingers ? train : held,
                   f < kTrainFingers ? train_counts : held_counts);
  std::printf("training samples per class: %d %d %d %d %d; held out: %d %d %d %d %d\n", train_counts[0],
              train_counts[1], train_counts[2], train_counts[3], train_counts[4], held_counts[0], held_counts[1],
              held_counts[2], held_counts[3], held_counts[4]);

  mnt::Backprop bp(*net);
  if (!opt.eval_only) {
    // Class 2 outnumbers the rest: repeat the minutia classes so that each
    // weighs about as much as the background.
    std::vector<mnt::Sample> balanced;
    for (const mnt::Sample& s : train) {
      // Each minutia class is repeated about background/(2 × class) times, capped at 4 below: 6000
      // background against 500 of class 1 gives 6 copies, cut to 4; a class of 4000 gives 0,
      // raised to 1.
      const int copies = s.label == 2 ? 1 : std::max(1, train_counts[2] / std::max(1, 2 * train_counts[s.label]));
      for (int c = 0; c < std::min(copies, 4); ++c) balanced.push_back(s);
    }
    mnt::TrainSettings ts;
    ts.epochs = opt.epochs;
    ts.seed = opt.seed;
    bp.Train(balanced, ts, true);
    // Records the training settings in the net's parameters before saving; learning rate and
    // momentum are TrainSettings' defaults.
    net->parameters.Set("Learning_Rate", std::to_string(ts.learning_rate));
    net->parameters.Set("Momentum", std::to_string(ts.momentum));
    net->parameters.Set("Max.Iterations", std::to_string(ts.epochs));
    net->parameters.Set("#_Learning_Patterns", std::to_string(balanced.size()));
    if (!net->Save(opt.out)) {
      std::fprintf(stderr, "cannot write %s\n", opt.out.c_str());
      return 1;
    }
    std::printf("wrote %s.sym and %s.dat\n", opt.out.c_str(), opt.out.c_str());
  }
  // Percent of samples whose predicted class equals the label; an empty set gives 0.
  auto accuracy = [&bp](const std::vector<mnt::Sample>& set) {
    int right = 0;
    for (const mnt::Sample& s : set) right += bp.Classify(s.inputs) == s.label;
    return set.empty() ? 0.0 : 100.0 * right / set.size();
  };
  std::printf("sample accuracy: training fingers %.1f %%, held-out fingers %.1f %%\n", accuracy(train),
              accuracy(held));

  // The check is built from the same net and settings the samples were taken with.
  auto check = brel::MakeMinutiaNetCheck(net, settings);
  for (int s = 0; s < 2; ++s) {
    const Eer e = MeasureHeldOut(data[s], *check, rules);
    std::printf("%s held-out fingers 106-110: EER without the check %.1f %%, with it %.1f %% (keeps %.0f %% of the "
                "candidates); its keep decisions alone on the unmoved minutiae: %.1f %%\n",
                kSets[s], e.base, e.net, e.kept, e.filtered);
    // Only when the library matcher is built do these stay at or above 0.
    if (e.matcher_base >= 0)
      std::printf("%s held-out fingers 106-110, brel's point matcher: EER without the check %.1f %%, with it %.1f %%\n",
                  kSets[s], e.matcher_base, e.matcher_net);
  }
  return 0;
}
