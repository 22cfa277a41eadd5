// brel-eval: measures the verification on a folder of F_I.pgm images with the competitions' protocol and prints
// one "name: value" line per figure. By default each print is processed, packed as BioData and compared as
// the site's library does it (the same figures as --api, which goes through libbrel.so's exports);
// --matcher point or fusion gives a matcher's own scores for tuning.
//
// A pair is compared as a site meets it: the earlier impression is the stored reference, the later one the
// live print (--direction reverse swaps the roles, both reports the two). A print the processing refuses is
// listed with its code, and every pair it is part of counts as a non-match. Times are CPU times of this
// process; a figure that was not measured reads "n/a".
//
// --tesmar FILE (with --api) gives the scratch site FILE as its "tesmar.ini", so a site's setting (such as
// MaxRotation in section MinutiaMatch) is measured the way the library reads it; --set changes the
// in-process matcher only.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brel/matching/fusion_matcher.h"
#include "brel/matching/minutia_matcher.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/record_set.h"
#include "brel/records/schema_records.h"
#include "brel/system/settings_record.h"
#include "sim/sensor_grey.h"
#include "tools/brel-eval/api_eval.h"
#include "tools/brel-eval/eval_protocol.h"
#include "tools/brel-eval/extract_adapter.h"

namespace {

using brel::FingerprintObjectSet;
using brel::MinutiaList;
using brel::MinutiaMatcher;
using brel::MinutiaMatchParams;
using brel::MinutiaRecord;
// CPU time, not wall time: the machines this runs on are shared.
double CpuMs() {
  // CLOCK_PROCESS_CPUTIME_ID counts the CPU time of all threads of this process. The result is in
  // milliseconds, so 2 s and 500,000 ns give 2000.5.
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The difference of two CpuMs readings, in milliseconds.
double MsSince(double start) { return CpuMs() - start; }

// Wraps a minutia list and a proxy record carrying the picture size in a set whose user data is
// named `id`; both children are named "1". An empty minutia vector gives an empty list, as it does
// for refused prints.
std::unique_ptr<FingerprintObjectSet> SetOf(const std::string& id, const std::vector<MinutiaRecord>& minutiae, int w,
                                            int h) {
  auto set = std::make_unique<FingerprintObjectSet>(brel::UserDataObject(id, "", "", "", ""));
  auto list = std::make_unique<MinutiaList>();
  for (const MinutiaRecord& m : minutiae) list->Append(m);
  list->set_name("1");
  set->Adopt(list, 2);
  auto proxy = std::make_unique<brel::ProxyRecord>();
  proxy->XDim = w;
  proxy->YDim = h;
  proxy->set_name("1");
  set->Adopt(proxy, 2);
  return set;
}

// "--set name=value" changes one matcher value (for tuning runs).
bool SetParam(MinutiaMatchParams* p, brel::FusionMatchParams* f, const std::string& assignment) {
  // An assignment without '=' is refused. The value is read with atof, so text that is not a
  // number sets 0, and integer fields truncate: "MaxRad=12.7" stores 12.
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = assignment.substr(0, eq);
  const double v = std::atof(assignment.c_str() + eq + 1);
  const std::map<std::string, int*> ints{{"MaxRad", &p->MaxRad},           {"CatchX", &p->CatchX},
                                         {"CatchY", &p->CatchY},           {"TypPruefung", &p->TypPruefung},
                                         {"MaxWinkelDiff", &p->MaxWinkelDiff}, {"MinMinutia", &p->MinMinutia},
                                         {"TwoWay", &p->two_way}};
  const std::map<std::string, float*> floats{{"GewichtDistanz", &p->GewichtDistanz},
                                             {"GewichtMinutie", &p->GewichtMinutie},
                                             {"MaxRotation", &p->max_rotation},
                                             {"RotationStepSize", &p->rotation_step},
                                             {"MatchMinTotal", &p->MatchMinTotal},
                                             {"MatchMinPossible", &p->MatchMinPossible},
                                             {"QualityMinutia", &p->QualityMinutia},
                                             {"QualityDistance", &p->QualityDistance},
                                             {"Fleachendeckung", &p->Fleachendeckung}};
  const std::map<std::string, int*> fusion_ints{{"MaxDeltaRadius", &f->MaxDeltaRadius},
                                                {"MaxDeltaAngle", &f->MaxDeltaAngle},
                                                {"MaxDeltaDirection", &f->MaxDeltaDirection},
                                                {"MaxDeltaAngleLocal", &f->MaxDeltaAngleLocal},
                                                {"MaxAlignPairs", &f->MaxAlignPairs}};
  const std::map<std::string, float*> fusion_floats{
      {"DriftingRate", &f->DriftingRate},       {"PenaltyRadius", &f->PenaltyRadius},
      {"PenaltyAngle", &f->PenaltyAngle},       {"PenaltyDirection", &f->PenaltyDirection},
      {"MaxAlignScore", &f->MaxAlignScore},     {"AreaWeightX", &f->AreaWeightX},
      {"AreaWeightY", &f->AreaWeightY},         {"ListPreference", &f->ListPreference}};
  // The four maps are searched in turn, and the first one holding the name is set. An unknown name
  // returns false, which ParseOptions turns into the usage message.
  if (auto it = ints.find(name); it != ints.end()) return *it->second = static_cast<int>(v), true;
  if (auto it = floats.find(name); it != floats.end()) return *it->second = static_cast<float>(v), true;
  if (auto it = fusion_ints.find(name); it != fusion_ints.end()) return *it->second = static_cast<int>(v), true;
  if (auto it = fusion_floats.find(name); it != fusion_floats.end())
    return *it->second = static_cast<float>(v), true;
  return false;
}

// Returns 2, which main passes on as the exit code for a bad command line.
int Usage() {
  std::fprintf(
      stderr,
      "usage: brel-eval [--api [--tesmar FILE] | --matcher site|point|fusion] [--direction site|reverse|both]\n"
      "                 [--scores FILE] [--no-identify] [--figures] [--set NAME=VALUE]... FOLDER\n");
  return 2;
}

// With the two-way switch on, as the verification does it: both
// directions must agree on the alignment, and the score is their mean.
int Score(MinutiaMatcher& matcher, FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  const MinutiaMatchParams& p = matcher.params();
  int s2 = 0, dx2 = 0, dy2 = 0, rot2 = 0;
  // The reverse run goes first because the matcher exposes only its last run's score and
  // alignment, so both are read before the forward run replaces them.
  if (p.two_way == 1) {
    if (matcher.Run(reference, query) != 0) return -1;
    matcher.GetScore(&s2);
    matcher.GetAlignment(&rot2, &dx2, &dy2);
  }
  if (matcher.Run(query, reference) != 0) return -1;
  int score = -1;
  matcher.GetScore(&score);
  if (p.two_way != 1) return score;
  int dx1 = 0, dy1 = 0, rot1 = 0;
  matcher.GetAlignment(&rot1, &dx1, &dy1);
  // Two runs that agree have rotations and shifts that cancel. Example: forward rotation 5 and
  // shift (10, -4), reverse rotation -4 and shift (-8, 3), give a rotation sum of 1 and a squared
  // shift of 4 + 1 = 5. The squared shift is compared with the squared maximum shift, so no square
  // root is needed.
  const long shift2 = static_cast<long>(dx1 + dx2) * (dx1 + dx2) + static_cast<long>(dy1 + dy2) * (dy1 + dy2);
  if (std::abs(rot1 + rot2) <= p.two_way_max_rotation &&
      shift2 <= static_cast<long>(p.two_way_max_shift) * p.two_way_max_shift)
    return static_cast<int>((score + s2 + 1.0) * 0.5);
  // Directions that disagree score 0, while a failing run returns -1 above.
  return 0;
}

int Score(brel::FusionMatcher& matcher, FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  // -1 marks a failing run, matching the minutia Score.
  if (matcher.Run(query, reference) != 0) return -1;
  int score = -1;
  matcher.GetScore(&score);
  return score;
}

enum class Mode { kSite, kApi, kPoint, kFusion };
enum class Direction { kSite, kReverse, kBoth };

struct Options {
  std::string folder, scores_file;
  std::string settings_file;  // --api: the scratch site's tesmar.ini
  Mode mode = Mode::kSite;
  Direction direction = Direction::kSite;
  bool identify = true;
  bool figures = false;       // every print's quality figures on stderr
  brel::SettingsRecord site;  // the matchers' blocks as a site's settings hold them
  MinutiaMatchParams params;
  brel::FusionMatchParams fusion_params;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  // Matcher values start from the site's defaults, so each --set changes one value on top of them.
  o->params = o->site.minutia_match;
  o->fusion_params = o->site.fusion_match;
  bool api = false, matcher = false, set = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the final else, and parsing
    // fails.
    const bool has_value = i + 1 < argc;
    if (arg == "--api") {
      api = true;
    } else if (arg == "--tesmar" && has_value) {
      o->settings_file = argv[++i];
    } else if (arg == "--scores" && has_value) {
      o->scores_file = argv[++i];
    } else if (arg == "--matcher" && has_value) {
      const std::string kind = argv[++i];
      const std::map<std::string, Mode> kinds{{"site", Mode::kSite}, {"point", Mode::kPoint}, {"fusion", Mode::kFusion}};
      if (!kinds.count(kind)) return false;
      o->mode = kinds.at(kind);
      // --matcher site leaves `matcher` false, so it is the only --matcher choice allowed together
      // with --api.
      matcher = kind != "site";
    } else if (arg == "--direction" && has_value) {
      const std::string d = argv[++i];
      const std::map<std::string, Direction> ways{
          {"site", Direction::kSite}, {"reverse", Direction::kReverse}, {"both", Direction::kBoth}};
      if (!ways.count(d)) return false;
      o->direction = ways.at(d);
    } else if (arg == "--no-identify") {
      o->identify = false;
    } else if (arg == "--figures") {
      o->figures = true;
    } else if (arg == "--set" && has_value) {
      if (!SetParam(&o->params, &o->fusion_params, argv[++i])) return false;
      set = true;
    } else if (!arg.empty() && arg[0] != '-' && o->folder.empty()) {
      o->folder = arg;
    } else {
      return false;
    }
  }
  // The exports read their values from the site's files, never from --set.
  if (o->folder.empty() || (api && (matcher || set)) || (!api && !o->settings_file.empty())) return false;
  if (api) o->mode = Mode::kApi;
  // Written back so that site scoring sees the --set values, and the fusion matcher shares the
  // minutia accept threshold.
  o->site.minutia_match = o->params;
  o->fusion_params.accept_threshold = o->params.accept_threshold;
  return true;
}

// Every print of the folder as the chosen path keeps it; refused prints
// keep their code.
struct Prints {
  // All vectors follow image order. ExtractOne adds exactly one template and one set per print,
  // and ExtractAll adds one code per print. `site` gets an entry only in site mode, so it is
  // indexed by image only there.
  std::vector<brel::eval::ImageId> images;
  std::vector<int> codes;  // 0, or why the print was refused
  std::vector<std::unique_ptr<FingerprintObjectSet>> sets;
  std::vector<brel::eval::SitePrint> site;
  std::vector<std::vector<MinutiaRecord>> templates;
  // The sum of per-print minutia counts, divided by the image count for minutiae_mean; extract_ms
  // is likewise a total over prints.
  size_t minutia_total = 0;
  double extract_ms = 0;
  // The size of the last image read, which the identification references use.
  int width = 0, height = 0;
};

int ExtractOne(const Options& o, const brel::GrayImage& image, const brel::eval::ImageId& id,
               brel::eval::ApiEvaluator& api, Prints* p) {
  MinutiaList minutiae;
  int count = 0, rc = 0;
  const double start = CpuMs();
  if (o.mode == Mode::kFusion) {
    // The fusion path extracts straight into a set. Its time is taken before the template is
    // copied out, and the last minutia list found in the set becomes the template.
    auto set = std::make_unique<FingerprintObjectSet>(brel::UserDataObject("F" + std::to_string(id.finger), "", "", "", ""));
    rc = brel::eval::ExtractPicture(image, "1", set.get());
    p->extract_ms += MsSince(start);
    p->templates.emplace_back();
    for (size_t k = 0; k < set->size(); ++k)
      if (brel::MinutiaList* list = set->at(k).CastToMinutiaList()) p->templates.back() = list->entries();
    p->minutia_total += p->templates.back().size();
    p->sets.push_back(std::move(set));
    return rc;
  }
  if (o.mode == Mode::kApi) {
    // Through the exports only the minutia count comes back, so the template stays empty and the
    // set is built without minutiae.
    rc = api.Add(image, &count);
  } else if (o.mode == Mode::kSite) {
    p->site.emplace_back();
    rc = brel::eval::ProcessForSite(image, &p->site.back(), &minutiae);
  } else {
    rc = brel::eval::ExtractMinutiae(image, &minutiae);
  }
  p->extract_ms += MsSince(start);
  // A refused print gets an empty template, so later indices stay aligned.
  p->templates.push_back(rc == 0 ? minutiae.entries() : std::vector<MinutiaRecord>{});
  p->minutia_total += o.mode == Mode::kApi ? static_cast<size_t>(count) : p->templates.back().size();
  p->sets.push_back(SetOf("F" + std::to_string(id.finger), p->templates.back(), image.width(), image.height()));
  return rc;
}

bool ExtractAll(const Options& o, brel::eval::ApiEvaluator& api, Prints* p) {
  for (const brel::eval::ImageId& id : p->images) {
    // Any unreadable image stops the whole run, which is the only way this returns false.
    std::unique_ptr<brel::GrayImage> image = brel::eval::ReadPgm(o.folder + "/" + id.name + ".pgm");
    if (!image) {
      std::fprintf(stderr, "brel-eval: %s.pgm is not an 8-bit PGM\n", id.name.c_str());
      return false;
    }
    // Pixels are mapped into the sensor's grey range before any path sees them, so every mode gets
    // the same input.
    kzv::sim::ToSensorGreyRange(image->pixels(), static_cast<size_t>(image->width()) * image->height());
    p->width = image->width(), p->height = image->height();
    p->codes.push_back(ExtractOne(o, *image, id, api, p));
    // Refusals and figures are reported only for the in-process paths, taken from LastFigures
    // after each print.
    if (p->codes.back() != 0 && o.mode != Mode::kApi)
      std::fprintf(stderr, "brel-eval: %s refused (%d): %s\n", id.name.c_str(), p->codes.back(),
                   brel::eval::LastFigures().c_str());
    else if (o.figures && o.mode != Mode::kApi)
      std::fprintf(stderr, "brel-eval: %s: %s\n", id.name.c_str(), brel::eval::LastFigures().c_str());
  }
  return true;
}

// The scores of one direction of every pair of the protocol.
struct Scores {
  // Each vector holds one score per protocol pair, in the order of the pair lists, with
  // kRefusedPair for pairs that involve a refused print.
  std::vector<int> genuine, impostor_all, impostor_fvc;
  double genuine_ms = 0, impostor_ms = 0;
};

using PairScore = std::function<int(int live, int reference)>;

Scores ScoreDirection(const brel::eval::ProtocolPairs& pairs, const Prints& p, bool reverse, const PairScore& score,
                      std::FILE* out) {
  const auto run = [&](const std::vector<brel::eval::ComparisonPair>& list, const char* kind, double* ms) {
    std::vector<int> scores;
    const double start = CpuMs();
    for (const auto& pair : list) {
      // pair.a is the earlier impression: a site's stored reference.
      const int live = reverse ? pair.a : pair.b, reference = reverse ? pair.b : pair.a;
      // A pair counts as refused when either of its prints is. Such a pair skips the matcher, gets
      // kRefusedPair and is written as -1 in the score file.
      const bool refused = p.codes[static_cast<size_t>(live)] != 0 || p.codes[static_cast<size_t>(reference)] != 0;
      scores.push_back(refused ? brel::eval::kRefusedPair : score(live, reference));
      // A score-file line reads: direction, kind, live name, reference name, score.
      if (out)
        std::fprintf(out, "%s %s %s %s %d\n", reverse ? "reverse" : "site", kind, p.images[live].name.c_str(),
                     p.images[reference].name.c_str(), refused ? -1 : scores.back());
    }
    // The mean milliseconds per pair, which include the score-file writes. An empty list gives 0
    // instead of dividing by zero.
    if (ms) *ms = list.empty() ? 0 : MsSince(start) / static_cast<double>(list.size());
    return scores;
  };
  Scores s;
  s.genuine = run(pairs.genuine, "genuine", &s.genuine_ms);
  s.impostor_all = run(pairs.impostor_all, "impostor", &s.impostor_ms);
  // The FVC impostor list is scored but not timed.
  s.impostor_fvc = run(pairs.impostor_fvc, "impostor_fvc", nullptr);
  return s;
}

void PrintRates(const char* prefix, const Scores& s, bool at_bar) {
  const brel::eval::ErrorRates all = brel::eval::ComputeErrorRates(s.genuine, s.impostor_all);
  const brel::eval::ErrorRates fvc = brel::eval::ComputeErrorRates(s.genuine, s.impostor_fvc);
  std::printf("%sgenuine_pairs_refused: %d of %zu\n", prefix, all.genuine_refused, s.genuine.size());
  std::printf("%simpostor_pairs_refused: %d of %zu\n", prefix, all.impostor_refused, s.impostor_all.size());
  std::printf("%seer_interpolated_percent: %.2f\n", prefix, all.eer_interpolated_percent);
  std::printf("%seer_midpoint_percent: %.2f\n", prefix, all.eer_fvc_percent);
  std::printf("%sfmr100_percent: %.2f\n", prefix, all.fmr100_percent);
  std::printf("%sfmr1000_percent: %.2f\n", prefix, all.fmr1000_percent);
  if (at_bar) {
    // What the site's accept decision gives: a pair is accepted from the bar on.
    const int bar = brel::MatchThreshold(brel::eval::kEvalSecurityLevel);
    const brel::eval::RatesAtThreshold at = brel::eval::ComputeRatesAt(s.genuine, s.impostor_all, bar);
    std::printf("%saccept_threshold: %d\n", prefix, bar);
    std::printf("%sfmr_at_accept_percent: %.2f\n", prefix, at.fmr_percent);
    std::printf("%sfnmr_at_accept_percent: %.2f\n", prefix, at.fnmr_percent);
  }
  // The eer45 figures pair the same genuine scores with the FVC impostor list.
  std::printf("%seer45_interpolated_percent: %.2f\n", prefix, fvc.eer_interpolated_percent);
  std::printf("%seer45_midpoint_percent: %.2f\n", prefix, fvc.eer_fvc_percent);
  std::printf("%sgenuine_ms: %.4f\n", prefix, s.genuine_ms);
  std::printf("%simpostor_ms: %.4f\n", prefix, s.impostor_ms);
}

// How far the two directions of the same pairs lie apart.
void PrintAgreement(const Scores& site, const Scores& reverse) {
  size_t differ = 0, total = 0;
  double sum = 0;
  const auto add = [&](const std::vector<int>& a, const std::vector<int>& b) {
    for (size_t k = 0; k < a.size(); ++k) {
      // Only the first direction's refusal is checked. Refusal depends on both prints' codes, so
      // the same pair is refused in the other direction too, and both lists come from the same
      // pairs, so index k is one pair in both.
      if (a[k] == brel::eval::kRefusedPair) continue;
      ++total;
      differ += a[k] != b[k];
      sum += std::abs(a[k] - b[k]);
    }
  };
  add(site.genuine, reverse.genuine);
  add(site.impostor_all, reverse.impostor_all);
  std::printf("directions_differ_pairs: %zu of %zu\n", differ, total);
  // Prints 0 when every pair was refused.
  std::printf("directions_mean_abs_difference: %.3f\n", total ? sum / static_cast<double>(total) : 0.0);
}

// 1:N: a probe against 1,000 references, the mean CPU time of up to ten
// searches with probes that were not refused. For the point matcher the
// references are moved and thinned copies of the set's prints, gathered
// once as a reader keeps its enrolled prints; through the exports, the
// set's BioData blocks over and over, each one verification. False when
// nothing could be measured.
bool MeasureIdentify(const Options& o, const Prints& p, MinutiaMatcher& matcher, brel::FusionMatcher& fusion_matcher,
                     brel::eval::ApiEvaluator& api, double* ms) {
  std::vector<int> probes;
  for (size_t k = 0; k < p.images.size() && probes.size() < 10; ++k)
    if (p.codes[k] == 0 && (k == 0 || p.images[k].finger != p.images[k - 1].finger)) probes.push_back(static_cast<int>(k));
  if (probes.empty()) return false;
  std::vector<std::unique_ptr<FingerprintObjectSet>> references;
  std::vector<brel::PreparedSet> prepared;
  // Site mode searches with the point matcher, not with the site's own scoring.
  const bool point = o.mode == Mode::kSite || o.mode == Mode::kPoint;
  if (o.mode == Mode::kFusion) {
    // The fusion references are 1000 copies taken round the set: with 80 prints, each print is
    // copied 12 or 13 times.
    for (size_t k = 0; k < 1000; ++k) references.push_back(std::make_unique<FingerprintObjectSet>(*p.sets[k % p.sets.size()]));
  } else if (point) {
    for (const auto& r : brel::eval::MakeIdentifyReferences(p.templates, 1000, p.width, p.height, 27))
      references.push_back(SetOf("R", r, p.width, p.height));
    // With the two-way check off, references are prepared once, outside the timing, and each
    // search prepares only its probe. With two-way on, searches go through Score, which runs both
    // directions per reference.
    if (o.params.two_way != 1) {
      prepared.resize(references.size());
      for (size_t k = 0; k < prepared.size(); ++k) matcher.Prepare(*references[k], &prepared[k]);
    }
  }
  double total = 0;
  int searches = 0;
  for (int probe : probes) {
    const double start = CpuMs();
    int best = -1;
    if (o.mode == Mode::kApi) {
      // A search that made no verifications is skipped and not timed.
      if (api.Identify(probe, 1000, &best) == 0) continue;
    } else if (!prepared.empty()) {
      brel::PreparedSet probe_set;
      matcher.Prepare(*p.sets[static_cast<size_t>(probe)], &probe_set);
      for (const brel::PreparedSet& r : prepared) {
        int s = -1;
        // A failing run leaves s at -1.
        if (matcher.Run(probe_set, r) == 0) matcher.GetScore(&s);
        best = std::max(best, s);
      }
    } else if (o.mode == Mode::kFusion) {
      for (auto& r : references) best = std::max(best, Score(fusion_matcher, *p.sets[static_cast<size_t>(probe)], *r));
    } else {
      for (auto& r : references) best = std::max(best, Score(matcher, *p.sets[static_cast<size_t>(probe)], *r));
    }
    total += MsSince(start);
    ++searches;
  }
  // Every probe was skipped, so there is no time to report.
  if (searches == 0) return false;
  *ms = total / searches;
  return true;
}

// An unmeasured figure reads "n/a" instead of a number.
void PrintMs(const char* name, double ms, bool measured) {
  if (measured)
    std::printf("%s: %.3f\n", name, ms);
  else
    std::printf("%s: n/a\n", name);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return Usage();
  Prints p;
  p.images = brel::eval::ListImages(o.folder);
  if (p.images.empty()) {
    std::fprintf(stderr, "brel-eval: no F_I.pgm images in %s\n", o.folder.c_str());
    return 1;
  }
  std::fprintf(stderr, "brel-eval: prints mapped into the sensor's grey range %d-%d, processed with the site's default settings\n",
               kzv::sim::kSensorGreyLow, kzv::sim::kSensorGreyHigh);
  // The evaluator is built in every mode, and its destructor removes any scratch folder.
  brel::eval::ApiEvaluator api_eval;
  // Setup runs before ExtractAll, whose Add calls write into the scratch root.
  if (o.mode == Mode::kApi) {
    std::string how;
    if (!brel::eval::ApiAvailable() || !api_eval.Setup(&how, o.settings_file)) {
      std::fprintf(stderr, "brel-eval: --api needs libbrel.so, a scratch folder and a readable --tesmar file\n");
      return 1;
    }
    std::fprintf(stderr, "brel-eval: %s\n", how.c_str());
  }
  MinutiaMatcher matcher;
  brel::FusionMatcher fusion_matcher;
  const bool fusion = o.mode == Mode::kFusion;
  // The point matcher is configured in every mode because point scoring and the identification
  // search use it. The fusion matcher is configured only for fusion, and the first nonzero result
  // stops the run.
  int refused = matcher.SetParams(o.params);
  if (refused == 0 && fusion) refused = fusion_matcher.SetParams(o.fusion_params);
  if (refused == 0 && fusion) refused = fusion_matcher.SetMinutiaParams(o.params);
  if (refused != 0) {
    std::fprintf(stderr, "brel-eval: matcher settings refused (%d)\n", refused);
    return 1;
  }
  if (!ExtractAll(o, api_eval, &p)) return 1;

  // live and reference are positions in p.images. Point mode leaves the switch and uses the
  // minutia Score.
  const PairScore score = [&](int live, int reference) {
    const auto l = static_cast<size_t>(live), r = static_cast<size_t>(reference);
    switch (o.mode) {
      case Mode::kApi: return api_eval.Score(live, reference);
      // Uses the live part of the live print and the reference part of the reference print.
      case Mode::kSite: return brel::eval::SiteScore(o.site, *p.site[l].live, *p.site[r].reference);
      case Mode::kFusion: return Score(fusion_matcher, *p.sets[l], *p.sets[r]);
      case Mode::kPoint: break;
    }
    return Score(matcher, *p.sets[l], *p.sets[r]);
  };
  const brel::eval::ProtocolPairs pairs = brel::eval::MakeProtocolPairs(p.images);
  // One file receives both directions, each line tagged with its direction.
  std::FILE* scores = o.scores_file.empty() ? nullptr : std::fopen(o.scores_file.c_str(), "w");
  if (!o.scores_file.empty() && !scores) {
    std::fprintf(stderr, "brel-eval: cannot write %s\n", o.scores_file.c_str());
    return 1;
  }
  Scores site_way, reverse_way;
  if (o.direction != Direction::kReverse) site_way = ScoreDirection(pairs, p, false, score, scores);
  if (o.direction != Direction::kSite) reverse_way = ScoreDirection(pairs, p, true, score, scores);
  if (scores) std::fclose(scores);

  double identify_ms = 0;
  // Runs after pair scoring. With --no-identify the search is skipped and its time reads n/a.
  const bool identified = o.identify && MeasureIdentify(o, p, matcher, fusion_matcher, api_eval, &identify_ms);

  int refused_prints = 0;
  std::string refusals;
  for (size_t k = 0; k < p.images.size(); ++k) {
    if (p.codes[k] == 0) continue;
    ++refused_prints;
    // Each refused print is listed as name(code).
    refusals += " " + p.images[k].name + "(" + std::to_string(p.codes[k]) + ")";
  }
  // Scores of the site and the exports are the accept decision's; the
  // matchers' own are raw.
  const bool at_bar = o.mode == Mode::kSite || o.mode == Mode::kApi;
  if (!o.settings_file.empty()) std::printf("settings_file: %s\n", o.settings_file.c_str());
  std::printf("images: %zu\n", p.images.size());
  std::printf("refused_prints: %d\n", refused_prints);
  std::printf("refused:%s\n", refusals.empty() ? " none" : refusals.c_str());
  if (o.direction != Direction::kReverse) {
    std::printf("direction: site (reference = earlier impression, live = later)\n");
    PrintRates("", site_way, at_bar);
  }
  if (o.direction != Direction::kSite) {
    std::printf("direction: reverse (reference = later impression, live = earlier)\n");
    PrintRates(o.direction == Direction::kBoth ? "reverse." : "", reverse_way, at_bar);
  }
  if (o.direction == Direction::kBoth) PrintAgreement(site_way, reverse_way);
  // images is not empty here, so these means never divide by zero.
  std::printf("minutiae_mean: %.1f\n", static_cast<double>(p.minutia_total) / static_cast<double>(p.images.size()));
  PrintMs("extract_cpu_ms", p.extract_ms / static_cast<double>(p.images.size()), true);
  PrintMs("identify_1000_cpu_ms", identify_ms, identified);
  return 0;
}
