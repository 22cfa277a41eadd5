/*
 * Chooses which enrolment pictures form the reference. SelectAndCut lists the set's picture
 * numbers through PictureOperations, reads each picture's FFT quality, and matches the set against
 * itself to fill the pair table. It then costs every subset of sizes max(min_pictures,2) to
 * min(max_subset, count), keeps the cheapest and cuts the set down to it. Update copies new
 * pictures into the reference and selects again, restoring a saved copy of the reference on any
 * failure. Failure exceptions and bad_alloc become return codes at the public entry points.
 */
#include "brel/enrol/enroll_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "brel/matching/minutia_matcher.h"
#include "brel/records/failure.h"

namespace brel {

namespace {

// SubsetCost finds a subset's pairs by comparing these names with the pair table's names, which
// come from the matcher's results. A subset whose names match none of them is therefore rejected.
std::string NumberName(int32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", number);
  return text;
}

bool Contains(const SampleSubset& subset, const std::string& name) {
  return std::any_of(subset.samples.begin(), subset.samples.end(),
                     [&](const EnrollSample& s) { return s.name == name; });
}

// Widens the bounds by one placed translation.
struct Bounds {
  // The bounds start at 0, so the origin always lies inside them. For example, Widen(3,-2) then
  // Widen(-1,5) gives x from -1 to 3 and y from -2 to 5.
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  void Widen(float dx, float dy) {
    if (dx <= 0) {
      if (dx <= min_x) min_x = dx;
    } else if (dx >= max_x) {
      max_x = dx;
    }
    if (dy <= 0) {
      if (dy <= min_y) min_y = dy;
    } else if (dy >= max_y) {
      max_y = dy;
    }
  }
};

// The spread of the pictures' positions, chained pair by pair from the
// first entry's first picture. False when the chain breaks off.
bool PositionSpread(std::vector<SamplePair*>& entries, float* spread) {
  // The entries must be non-empty with every placed flag cleared; SubsetCost ensures both. For
  // example, (1,2,dx 4,dy 0) and (1,3,dx 0,dy 2) are both placed from anchor "1", which gives a
  // spread of (2-0)*(4-0)=8.
  Bounds b;
  SamplePair* first = entries.front();
  first->placed = true;
  b.Widen(first->dx, first->dy);
  std::string anchor = first->first;
  for (;;) {
    for (SamplePair* e : entries) {
      if (e->placed) continue;
      if (e->first == anchor) {
        b.Widen(e->dx, e->dy);
        e->placed = true;
      } else if (e->second == anchor) {
        b.Widen(-e->dx, -e->dy);
        e->placed = true;
      }
    }
    // The walk ends once every entry is placed. Otherwise it looks for an unplaced entry whose
    // first picture is the second picture of a placed entry.
    if (std::all_of(entries.begin(), entries.end(), [](const SamplePair* e) { return e->placed; })) break;
    SamplePair* next = nullptr;
    const SamplePair* via = nullptr;
    for (SamplePair* e : entries) {
      if (e->placed) continue;
      for (const SamplePair* p : entries) {
        if (p->placed && p->second == e->first) {
          via = p;
          break;
        }
      }
      if (via) {
        next = e;
        break;
      }
    }
    // No unplaced entry links to a placed one, so the chain cannot continue. SubsetCost turns this
    // into kEnrollNoAnchor.
    if (!next) return false;
    next->placed = true;
    // Before the walk goes on from next's first picture, the bounds are moved by the negated
    // translation of the linking pair.
    b.min_x -= via->dx;
    b.max_x -= via->dx;
    b.min_y -= via->dy;
    b.max_y -= via->dy;
    anchor = next->first;
  }
  *spread = (b.max_y - b.min_y) * (b.max_x - b.min_x);
  return true;
}

// A subset's cost that stands for no usable subset.
bool IsRejected(float cost) { return cost == kSubsetRejected || cost == static_cast<float>(kEnrollNoAnchor); }

// Compares the lists as sets once their counts agree, ignoring order. Because only membership is
// checked, {1,1,2} and {1,2,2} compare equal.
bool SameNumbers(const PictureNumberList& a, const PictureNumberList& b) {
  if (a.count() != b.count()) return false;
  auto in = [](const PictureNumberList& l, int32_t n) {
    return std::find(l.numbers.begin(), l.numbers.end(), n) != l.numbers.end();
  };
  return std::all_of(a.numbers.begin(), a.numbers.end(), [&](int32_t n) { return in(b, n); }) &&
         std::all_of(b.numbers.begin(), b.numbers.end(), [&](int32_t n) { return in(a, n); });
}

}  // namespace

// Clears out first. If b is below max(a,1), no subset is generated.
void GenerateSubsets(const std::vector<EnrollSample>& samples, int a, int b, std::vector<SampleSubset>* out) {
  // Combinations of size k of `pool`, appended in the selection's order.
  struct Gen {
    // The pool is taken by value, so each level removes its own last element. That element is
    // appended to every combination of size k-1 drawn from the elements before it. A pool smaller
    // than k yields nothing.
    static void Of(std::vector<EnrollSample> pool, int k, std::vector<SampleSubset>* out) {
      if (k == 1) {
        for (const EnrollSample& s : pool) out->push_back(SampleSubset{{s}, kSubsetUnscored});
        return;
      }
      while (!pool.empty()) {
        const EnrollSample last = pool.back();
        pool.pop_back();
        const size_t before = out->size();
        Of(pool, k - 1, out);
        for (size_t i = before; i < out->size(); ++i) (*out)[i].samples.push_back(last);
      }
    }
  };
  out->clear();
  for (int k = std::max(a, 1); k <= b; ++k) Gen::Of(samples, k, out);
}

// Entries point into the caller's pairs, so `pairs` must not be resized during the call. The
// placed flags written here are left in the caller's table.
float SubsetCost(const SampleSubset& subset, std::vector<SamplePair>& pairs, const EnrollSettings& params) {
  std::vector<SamplePair*> entries;
  for (SamplePair& p : pairs) {
    if (!Contains(subset, p.first) || !Contains(subset, p.second)) continue;
    const bool twice = std::any_of(entries.begin(), entries.end(), [&](const SamplePair* e) {
      return e->first == p.first && e->second == p.second;
    });
    // Only the first pair with a given (first, second) is kept.
    if (!twice) entries.push_back(&p);
  }
  // No matched pair in the subset: nothing to judge it by.
  if (entries.empty()) return kSubsetRejected;
  for (const SamplePair* e : entries) {
    // A single pair score outside [min_pair_score, max_pair_score] rejects the whole subset.
    if (e->score < params.min_pair_score || e->score > params.max_pair_score) return kSubsetRejected;
  }
  const float n = static_cast<float>(entries.size());
  float score_sum = 0, count_sum = 0;
  for (const SamplePair* e : entries) {
    score_sum += e->score;
    count_sum += static_cast<float>(e->pair_count);
  }
  const float mean_score = score_sum / n;
  const float mean_count = count_sum / n;
  float deviation = 0;
  if (entries.size() >= 2) {
    float squares = 0;
    for (const SamplePair* e : entries) squares += (e->score - mean_score) * (e->score - mean_score);
    // This is the square root of the sum of squares divided by n-1. For scores 10 and 14: the mean
    // is 12, the squares sum to 8, and sqrt(8)/1 ≈ 2.83. A single entry gives 0.
    deviation = std::sqrt(squares) / (n - 1);
  }
  // The same pair table serves every subset, so the flags left by the previous costing must be
  // cleared here.
  for (SamplePair* e : entries) e->placed = false;
  float spread = 0;
  if (!PositionSpread(entries, &spread)) return static_cast<float>(kEnrollNoAnchor);
  float quality_sum = 0;
  for (const EnrollSample& s : subset.samples) quality_sum += static_cast<float>(s.quality);
  const float k = static_cast<float>(subset.samples.size());
  const float mean_quality = quality_sum / k;
  // The lowest cost wins, so the sign of each weight decides whether a larger value of that term
  // helps or hurts a subset.
  return k * params.weight_subset_size + mean_quality * params.weight_image_quality +
         spread * params.weight_position_spread + deviation * params.weight_score_deviation +
         mean_count * params.weight_pair_count + mean_score * params.weight_mean_score;
}

// Both base methods answer kEnrollNotProvided without touching their outputs.
int EnrollPolicyBase::Select(FingerprintObjectSet&, int*, bool*, std::unique_ptr<PictureNumberList>*) {
  return kEnrollNotProvided;
}

int EnrollPolicyBase::Update(FingerprintObjectSet&, FingerprintObjectSet&, bool*) { return kEnrollNotProvided; }

EnrollPolicy::EnrollPolicy(const SettingsRecord& settings, PictureOperations& pictures)
    : settings_(settings), pictures_(pictures) {
  // The enrolment values are copied once here. The match values, by contrast, are read from
  // settings_ on every FillPairTable.
  settings.GetEnrollParams(params_);
}

int EnrollPolicy::FillPairTable(FingerprintObjectSet& set) {
  MinutiaMatchParams match_params;
  settings_.GetMinutiaMatchParams(match_params);
  MinutiaMatcher matcher;
  int rc = matcher.SetParams(match_params);
  if (rc != 0) return rc;
  rc = matcher.Run(set, set);
  if (rc != 0) return rc;
  rc = matcher.First();
  if (rc != 0) return rc;
  // Self matches are skipped. Each direction adds half its score to the pair ordered byte-wise, so
  // both directions give their mean. A pair seen in only one direction keeps half its score, and
  // dx, dy and pair_count come from the first direction seen.
  for (const MatchResult& r : matcher.results()) {
    if (r.query_name == r.reference_name) continue;
    const float half = static_cast<float>(r.score) * 0.5f;
    const bool query_first = r.query_name < r.reference_name;
    const std::string& a = query_first ? r.query_name : r.reference_name;
    const std::string& b = query_first ? r.reference_name : r.query_name;
    auto it = std::find_if(pairs_.begin(), pairs_.end(),
                           [&](const SamplePair& p) { return p.first == a && p.second == b; });
    if (it != pairs_.end()) {
      it->score += half;
    } else {
      pairs_.push_back(SamplePair{a, b, half, static_cast<float>(r.dx), static_cast<float>(r.dy), r.pair_count,
                                  false});
    }
  }
  return 0;
}

int EnrollPolicy::SelectAndCut(FingerprintObjectSet& set, int* missing, bool* success,
                               std::unique_ptr<PictureNumberList>* chosen) {
  // The previous call's state is cleared so that pair_table() and subsets() describe this
  // selection only.
  pairs_.clear();
  subsets_.clear();
  chosen->reset();
  *missing = 0;
  *success = false;
  PictureNumberList numbers;
  int rc = pictures_.ListPictureNumbers(set, &numbers);
  if (rc != 0) return rc;
  // For example, with min_pictures 3 and one picture, *missing is 2 and the call returns
  // kEnrollTooFewPictures.
  if (numbers.count() < params_.min_pictures) {
    *missing = params_.min_pictures - numbers.count();
    return kEnrollTooFewPictures;
  }
  // With zero or one picture, and min_pictures allowing it, this succeeds with *chosen left empty
  // and the set untouched.
  if (numbers.count() < 2) {
    *success = true;
    return 0;
  }
  std::vector<EnrollSample> samples;
  for (int32_t number : numbers.numbers) {
    PictureQuality quality;
    rc = pictures_.ReadPictureQuality(set, number, &quality);
    if (rc != 0) return rc;
    samples.push_back(EnrollSample{NumberName(number), quality.fft_quality});
  }
  rc = FillPairTable(set);
  if (rc != 0) return rc;

  const int smallest = std::max(params_.min_pictures, 2);
  const int largest = std::min(params_.max_subset, static_cast<int>(samples.size()));
  // Settings whose largest subset is below the smallest leave no subset:
  // that ends like a selection whose every subset was refused.
  if (largest >= smallest) GenerateSubsets(samples, smallest, largest, &subsets_);
  const SampleSubset* best = nullptr;
  for (SampleSubset& s : subsets_) {
    s.cost = SubsetCost(s, pairs_, params_);
    if (IsRejected(s.cost)) continue;
    // The strict comparison keeps the earliest generated subset among subsets of equal cost.
    if (!best || s.cost < best->cost) best = &s;
  }
  // When every subset is refused, the call returns 0 with *success false.
  if (!best) {
    *missing = std::max(params_.min_pictures - 1, 0);
    return 0;
  }
  const int k = static_cast<int>(best->samples.size());
  if (k < params_.min_pictures) {
    *missing = params_.min_pictures - k;
    return 0;
  }
  auto list = std::make_unique<PictureNumberList>();
  for (const EnrollSample& s : best->samples) list->numbers.push_back(std::atoi(s.name.c_str()));
  // The set is cut only when the subset leaves out a picture. The cut builds a new set with the
  // same user data from the chosen records. A copy error returns before the set is replaced, with
  // *success still false.
  if (k < numbers.count()) {
    UserDataObject user;
    set.GetUserData(user);
    FingerprintObjectSet cut(user);
    rc = pictures_.CopyPictureRecords(cut, set, *list);
    if (rc != 0) return rc;
    set = cut;
  }
  *chosen = std::move(list);
  *success = true;
  return 0;
}

// On an exception, *missing keeps whatever SelectAndCut had set before the throw.
int EnrollPolicy::Select(FingerprintObjectSet& set, int* missing, bool* success,
                         std::unique_ptr<PictureNumberList>* chosen) {
  try {
    return SelectAndCut(set, missing, success, chosen);
  } catch (const Failure& f) {
    *success = false;
    chosen->reset();
    return f.code;
  } catch (const std::bad_alloc&) {
    *success = false;
    chosen->reset();
    return kEnrollNoMemory;
  }
}

int EnrollPolicy::Update(FingerprintObjectSet& reference, FingerprintObjectSet& new_set, bool* changed) {
  *changed = false;
  // kept is a snapshot of the reference. Every failure path, and a selection that chose nothing,
  // restores it.
  const FingerprintObjectSet kept(reference);
  int rc = 0;
  bool success = false;
  std::unique_ptr<PictureNumberList> chosen;
  try {
    PictureNumberList former;
    rc = pictures_.ListPictureNumbers(reference, &former);
    if (rc != 0) return rc;
    rc = pictures_.CopyAllPictures(reference, new_set);
    if (rc == 0) {
      int missing = 0;
      // Select is virtual, so for UpdateEnrollPolicy this call includes the rebuild.
      rc = Select(reference, &missing, &success, &chosen);
      // A selection that keeps every picture answers no list; the
      // reference then holds all of them.
      if (rc == 0 && success && !chosen) {
        chosen = std::make_unique<PictureNumberList>();
        rc = pictures_.ListPictureNumbers(reference, chosen.get());
      }
    }
    // When nothing could be chosen, the reference is restored and 0 is returned with *changed
    // false.
    if (rc != 0 || !success) {
      reference = kept;
      return rc;
    }
    *changed = !SameNumbers(*chosen, former);
    return 0;
  } catch (const Failure& f) {
    reference = kept;
    return f.code;
  } catch (const std::bad_alloc&) {
    reference = kept;
    return kEnrollNoMemory;
  }
}

int UpdateEnrollPolicy::Select(FingerprintObjectSet& set, int* missing, bool* success,
                               std::unique_ptr<PictureNumberList>* chosen) {
  try {
    int rc = SelectAndCut(set, missing, success, chosen);
    // The rebuild runs only when a list was chosen. *success is lowered during it, so a failed
    // rebuild reports no reference.
    if (rc != 0 || !*success || !*chosen) return rc;
    *success = false;
    rc = pictures_.RebuildReferenceSet(settings_, set);
    if (rc != 0) return rc;
    *missing = 0;
    *success = true;
    return 0;
  } catch (const Failure& f) {
    *success = false;
    // Unlike EnrollPolicy::Select, this does not reset *chosen, so a throw during the rebuild
    // leaves the list in place.
    return f.code;
  } catch (const std::bad_alloc&) {
    *success = false;
    return kEnrollNoMemory;
  }
}

int SingleEnrollPolicy::Select(FingerprintObjectSet& set, int* missing, bool* success,
                               std::unique_ptr<PictureNumberList>* chosen) {
  *missing = 0;
  *success = false;
  chosen->reset();
  try {
    auto list = std::make_unique<PictureNumberList>();
    const int rc = pictures_.ListPictureNumbers(set, list.get());
    // A listing that failed chose nothing: say so rather than succeed.
    if (rc != 0) return rc;
    *chosen = std::move(list);
    *success = true;
    return 0;
  } catch (const Failure& f) {
    return f.code;
  } catch (const std::bad_alloc&) {
    return kEnrollNoMemory;
  }
}

// New pictures are added without a selection. *changed is true exactly when the copy returned 0,
// and a failed copy does not restore the reference.
int SingleEnrollPolicy::Update(FingerprintObjectSet& reference, FingerprintObjectSet& new_set, bool* changed) {
  *changed = false;
  int rc = 0;
  try {
    rc = pictures_.CopyAllPictures(reference, new_set);
  } catch (const Failure& f) {
    rc = f.code;
  } catch (const std::bad_alloc&) {
    rc = kEnrollNoMemory;
  }
  *changed = rc == 0;
  return rc;
}

}  // namespace brel
