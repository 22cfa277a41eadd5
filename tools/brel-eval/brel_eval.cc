// brel-eval: measures the verification on a folder of F_I.pgm images with the competitions' protocol and prints
// one "name: value" line per figure. By default each print is processed, packed as BioData and compared as
// the site's library does it (the same figures as --api, which goes through libbrel.so's exports);
// --matcher point or fusion gives a matcher's own scores for tuning.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brel/matching/fusion_matcher.h"
#include "brel/matching/minutia_matcher.h"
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
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
  if (auto it = ints.find(name); it != ints.end()) return *it->second = static_cast<int>(v), true;
  if (auto it = floats.find(name); it != floats.end()) return *it->second = static_cast<float>(v), true;
  if (auto it = fusion_ints.find(name); it != fusion_ints.end()) return *it->second = static_cast<int>(v), true;
  if (auto it = fusion_floats.find(name); it != fusion_floats.end())
    return *it->second = static_cast<float>(v), true;
  return false;
}

int Usage() {
  std::fprintf(stderr,
               "usage: brel-eval [--api | --matcher site|point|fusion] [--scores FILE] [--set NAME=VALUE]... FOLDER\n");
  return 2;
}

// With the two-way switch on, as the verification does it: both
// directions must agree on the alignment, and the score is their mean.
int Score(MinutiaMatcher& matcher, FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  const MinutiaMatchParams& p = matcher.params();
  int s2 = 0, dx2 = 0, dy2 = 0, rot2 = 0;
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
  const long shift2 = static_cast<long>(dx1 + dx2) * (dx1 + dx2) + static_cast<long>(dy1 + dy2) * (dy1 + dy2);
  if (std::abs(rot1 + rot2) <= p.two_way_max_rotation &&
      shift2 <= static_cast<long>(p.two_way_max_shift) * p.two_way_max_shift)
    return static_cast<int>((score + s2 + 1.0) * 0.5);
  return 0;
}

int Score(brel::FusionMatcher& matcher, FingerprintObjectSet& query, FingerprintObjectSet& reference) {
  if (matcher.Run(query, reference) != 0) return -1;
  int score = -1;
  matcher.GetScore(&score);
  return score;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, scores_file;
  // The matchers' blocks as a site's settings hold them.
  brel::SettingsRecord site;
  MinutiaMatchParams params = site.minutia_match;
  brel::FusionMatchParams fusion_params = site.fusion_match;
  bool fusion = false;
  bool point = false;  // the point matcher's own scores on the full templates
  bool api = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--api") {
      api = true;
    } else if (arg == "--scores" && i + 1 < argc) {
      scores_file = argv[++i];
    } else if (arg == "--matcher" && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind != "site" && kind != "point" && kind != "fusion") return Usage();
      fusion = kind == "fusion";
      point = kind == "point";
    } else if (arg == "--set" && i + 1 < argc) {
      if (!SetParam(&params, &fusion_params, argv[++i])) return Usage();
    } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
      folder = arg;
    } else {
      return Usage();
    }
  }
  if (folder.empty() || (api && (fusion || point))) return Usage();
  site.minutia_match = params;
  const bool site_path = !fusion && !point && !api;
  const std::vector<brel::eval::ImageId> images = brel::eval::ListImages(folder);
  if (images.empty()) {
    std::fprintf(stderr, "brel-eval: no F_I.pgm images in %s\n", folder.c_str());
    return 1;
  }
  std::fprintf(stderr, "brel-eval: prints mapped into the sensor's grey range %d-%d, processed with the site's default settings\n",
               kzv::sim::kSensorGreyLow, kzv::sim::kSensorGreyHigh);
  brel::eval::ApiEvaluator api_eval;
  if (api) {
    std::string how;
    if (!brel::eval::ApiAvailable() || !api_eval.Setup(&how)) {
      std::fprintf(stderr, "brel-eval: --api needs libbrel.so and a scratch folder\n");
      return 1;
    }
    std::fprintf(stderr, "brel-eval: %s\n", how.c_str());
  }
  MinutiaMatcher matcher;
  brel::FusionMatcher fusion_matcher;
  fusion_params.accept_threshold = params.accept_threshold;
  int refused = matcher.SetParams(params);
  if (refused == 0 && fusion) refused = fusion_matcher.SetParams(fusion_params);
  if (refused == 0 && fusion) refused = fusion_matcher.SetMinutiaParams(params);
  if (refused != 0) {
    std::fprintf(stderr, "brel-eval: matcher settings refused (%d)\n", refused);
    return 1;
  }
  const auto score = [&](FingerprintObjectSet& query, FingerprintObjectSet& reference) {
    return fusion ? Score(fusion_matcher, query, reference) : Score(matcher, query, reference);
  };

  // Extraction, one image after the other on this thread.
  std::vector<std::unique_ptr<FingerprintObjectSet>> sets;
  std::vector<brel::eval::SitePrint> site_prints;
  std::vector<std::vector<MinutiaRecord>> templates;
  size_t minutia_total = 0;
  double extract_total = 0;
  int width = 0, height = 0;
  int rejected = 0;  // prints the processing refused: all their pairs score 0
  for (const brel::eval::ImageId& id : images) {
    std::unique_ptr<brel::GrayImage> image = brel::eval::ReadPgm(folder + "/" + id.name + ".pgm");
    if (!image) {
      std::fprintf(stderr, "brel-eval: %s.pgm is not an 8-bit PGM\n", id.name.c_str());
      return 1;
    }
    kzv::sim::ToSensorGreyRange(image->pixels(), static_cast<size_t>(image->width()) * image->height());
    width = image->width(), height = image->height();
    MinutiaList minutiae;
    const auto start = Clock::now();
    if (fusion) {
      auto set = std::make_unique<FingerprintObjectSet>(brel::UserDataObject("F" + std::to_string(id.finger), "", "", "", ""));
      const int rc = brel::eval::ExtractPicture(*image, "1", set.get());
      extract_total += MsSince(start);
      if (rc != 0) std::fprintf(stderr, "brel-eval: %s: extraction code %d\n", id.name.c_str(), rc);
      rejected += rc != 0;
      templates.emplace_back();
      for (size_t k = 0; k < set->size(); ++k)
        if (brel::MinutiaList* list = set->at(k).CastToMinutiaList()) templates.back() = list->entries();
      minutia_total += templates.back().size();
      sets.push_back(std::move(set));
      continue;
    }
    int count = 0;
    int rc = 0;
    if (api) {
      rc = api_eval.Add(*image, &count);
    } else if (site_path) {
      site_prints.emplace_back();
      rc = brel::eval::ProcessForSite(*image, &site_prints.back(), &minutiae);
    } else {
      rc = brel::eval::ExtractMinutiae(*image, &minutiae);
    }
    extract_total += MsSince(start);
    if (rc != 0) std::fprintf(stderr, "brel-eval: %s: %s %d (no minutiae)\n", id.name.c_str(), api ? "result" : "processing code", rc);
    rejected += rc != 0;
    templates.push_back(rc == 0 ? minutiae.entries() : std::vector<MinutiaRecord>{});
    minutia_total += api ? static_cast<size_t>(count) : templates.back().size();
    sets.push_back(SetOf("F" + std::to_string(id.finger), templates.back(), width, height));
  }

  const brel::eval::ProtocolPairs pairs = brel::eval::MakeProtocolPairs(images);
  std::FILE* scores = scores_file.empty() ? nullptr : std::fopen(scores_file.c_str(), "w");
  if (!scores_file.empty() && !scores) {
    std::fprintf(stderr, "brel-eval: cannot write %s\n", scores_file.c_str());
    return 1;
  }
  const auto run = [&](const std::vector<brel::eval::ComparisonPair>& list, const char* kind, double* ms) {
    std::vector<int> out;
    const auto start = Clock::now();
    for (const auto& p : list) {
      if (api) {
        out.push_back(api_eval.Score(p.a, p.b));
      } else if (site_path) {
        const brel::eval::SitePrint& a = site_prints[static_cast<size_t>(p.a)];
        const brel::eval::SitePrint& b = site_prints[static_cast<size_t>(p.b)];
        out.push_back(a.live && b.reference ? brel::eval::SiteScore(site, *a.live, *b.reference) : 0);
      } else {
        out.push_back(score(*sets[p.a], *sets[p.b]));
      }
      if (scores)
        std::fprintf(scores, "%s %s %s %d\n", kind, images[p.a].name.c_str(), images[p.b].name.c_str(), out.back());
    }
    *ms = list.empty() ? 0 : MsSince(start) / static_cast<double>(list.size());
    return out;
  };
  double genuine_ms = 0, impostor_ms = 0, fvc_ms = 0;
  const std::vector<int> genuine = run(pairs.genuine, "genuine", &genuine_ms);
  const std::vector<int> impostor_all = run(pairs.impostor_all, "impostor", &impostor_ms);
  const std::vector<int> impostor_fvc = run(pairs.impostor_fvc, "impostor_fvc", &fvc_ms);
  if (scores) std::fclose(scores);

  // 1:N: each finger's first impression against 1,000 references (for the
  // fusion matcher, which needs the pictures, the set's own prints over
  // and over).
  std::vector<std::unique_ptr<FingerprintObjectSet>> reference_sets;
  if (fusion) {
    for (size_t k = 0; k < 1000; ++k) reference_sets.push_back(std::make_unique<FingerprintObjectSet>(*sets[k % sets.size()]));
  } else {
    const std::vector<std::vector<MinutiaRecord>> references =
        brel::eval::MakeIdentifyReferences(templates, 1000, width, height, 27);
    for (const auto& r : references) reference_sets.push_back(SetOf("R", r, width, height));
  }
  // The point matcher's references are gathered once, as a reader keeps
  // its enrolled prints; the probe is gathered in each search.
  const bool prepared = !fusion && params.two_way != 1;
  std::vector<brel::PreparedSet> prepared_references(prepared ? reference_sets.size() : 0);
  for (size_t k = 0; k < prepared_references.size(); ++k) matcher.Prepare(*reference_sets[k], &prepared_references[k]);
  double identify_total = 0;
  int searches = 0;
  for (const auto& p : pairs.impostor_fvc) {
    if (searches >= 10 || api) break;
    const int probe = searches == 0 ? p.a : p.b;
    const auto start = Clock::now();
    int best = -1;
    if (prepared) {
      brel::PreparedSet probe_set;
      matcher.Prepare(*sets[probe], &probe_set);
      for (const brel::PreparedSet& r : prepared_references) {
        int s = -1;
        if (matcher.Run(probe_set, r) == 0) matcher.GetScore(&s);
        best = std::max(best, s);
      }
    } else {
      for (auto& r : reference_sets) best = std::max(best, score(*sets[probe], *r));
    }
    identify_total += MsSince(start);
    ++searches;
  }

  const brel::eval::ErrorRates fvc = brel::eval::ComputeErrorRates(genuine, impostor_fvc);
  const brel::eval::ErrorRates all = brel::eval::ComputeErrorRates(genuine, impostor_all);
  std::printf("images: %zu\n", images.size());
  std::printf("rejected: %d\n", rejected);
  std::printf("eer_fvc_percent: %.2f\n", fvc.eer_percent);
  std::printf("eer_all_percent: %.2f\n", all.eer_percent);
  std::printf("fmr100_percent: %.2f\n", all.fmr100_percent);
  std::printf("fmr1000_percent: %.2f\n", all.fmr1000_percent);
  std::printf("minutiae_mean: %.1f\n", static_cast<double>(minutia_total) / static_cast<double>(images.size()));
  std::printf("extract_ms: %.3f\n", extract_total / static_cast<double>(images.size()));
  std::printf("genuine_ms: %.4f\n", genuine_ms);
  std::printf("impostor_ms: %.4f\n", impostor_ms);
  std::printf("identify_1000_ms: %.3f\n", searches ? identify_total / searches : 0.0);
  return 0;
}
