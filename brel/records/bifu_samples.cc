/*
 * Computes, for each minutia, up to three lines leaving it in a picture whose line pixels are 0,
 * and stores along each line up to 20 samples of how the line turns. Compute first looks on a
 * 24-pixel ring of radius 3 for the ring pixel nearest the direction derived from the minutia's
 * angle. It then goes once round the ring, and each run of line pixels it meets starts a branch
 * that TraceBranch follows pixel by pixel. Export and import share the position fields
 * cur_triplet_, cur_branch_ and cur_pos_: the Triplets and Branch multiplet loops set them, and
 * the nested Position callbacks read them to find their slot.
 */
#include "brel/records/bifu_samples.h"

#include <cmath>
#include <new>

#include "brel/records/failure.h"

namespace brel {
namespace {

// Ring pixels run in order round the square of half-width 3, index 0 at +x and index 6 at +y. The
// 24 indices span a full turn, so one index is 15 degrees.
constexpr int kRing[24][2] = {{3, 0},   {3, 1},   {3, 2},   {3, 3},   {2, 3},   {1, 3},  {0, 3},   {-1, 3},
                              {-2, 3},  {-3, 3},  {-3, 2},  {-3, 1},  {-3, 0},  {-3, -1}, {-3, -2}, {-3, -3},
                              {-2, -3}, {-1, -3}, {0, -3},  {1, -3},  {2, -3},  {3, -3}, {3, -2},  {3, -1}};

// Brings any value, negatives included, into 0..23; for example -1 gives 23 and 25 gives 1.
int Mod24(long v) { return static_cast<int>(((v % 24) + 24) % 24); }

int BranchIndex(const std::string& name) {
  if (name == "Branch1") return 0;
  if (name == "Branch2") return 1;
  if (name == "Branch3") return 2;
  return -1;
}

bool IsLine(const GrayImage& image, int x, int y) { return image.at(x, y) == 0; }

}  // namespace

BifuSamplesRecord::BifuSamplesRecord(int32_t sampling_rate) : SamplingRate(sampling_rate) {
  tag_ = "bfu";
  name_ = "";
}

// Clears only the triplets; SamplingRate keeps its value until the stored one is read.
void BifuSamplesRecord::Reset() {
  tag_ = "bfu";
  triplets_.clear();
}

void BifuSamplesRecord::ExportFields(rl::Node& node, const std::string& instance) {
  const std::string& n = node.name();
  if (n == instance) {
    node.WriteValue(*this, instance);
  } else if (n == "SamplingRate") {
    WriteInt(node, SamplingRate);
  } else if (n == "NumTriplets") {
    WriteInt(node, NumTriplets());
  } else if (rl::MultipletData* list = node.AsMultipletData(); list && n == "Triplets") {
    // cur_triplet_ is set before each element so that the nested Branch nodes write from the right
    // triplet.
    for (cur_triplet_ = 0; cur_triplet_ < triplets_.size(); ++cur_triplet_) list->AppendElement(*this, instance);
  } else if (list && BranchIndex(n) >= 0) {
    if (cur_triplet_ >= triplets_.size()) return;
    cur_branch_ = BranchIndex(n);
    const Branch& b = triplets_[cur_triplet_].branch[cur_branch_];
    for (cur_pos_ = 0; cur_pos_ < b.count; ++cur_pos_) list->AppendElement(*this, instance);
  } else if (n == "Position") {
    if (cur_triplet_ >= triplets_.size()) return;
    WriteFloat(node, triplets_[cur_triplet_].branch[cur_branch_].Position[cur_pos_]);
  }
}

void BifuSamplesRecord::ImportFields(rl::Node& node, const std::string& instance) {
  const std::string& n = node.name();
  if (n == instance) {
    node.ReadValue(*this, instance);
  } else if (n == "SamplingRate") {
    ReadInt(node, &SamplingRate);
  } else if (n == "NumTriplets") {
    // A count outside 1..65536 leaves no triplets; the tests use -4 and 2000000000.
    int32_t count = 0;
    ReadInt(node, &count);
    triplets_.clear();
    if (count > 0 && count <= kMaxTriplets) triplets_.resize(static_cast<size_t>(count));
  } else if (rl::MultipletData* list = node.AsMultipletData(); list && n == "Triplets") {
    // cur_triplet_ counts the elements read, so while element k is read it equals k. Triplets
    // beyond NumTriplets still advance it, and their samples fail the bound check below.
    cur_triplet_ = 0;
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk; st = list->ReadNextElement(*this, instance)) {
      ++cur_triplet_;
    }
  } else if (list && BranchIndex(n) >= 0) {
    cur_branch_ = BranchIndex(n);
    // The loop has no body because each Position element appends its own sample through b.count.
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk; st = list->ReadNextElement(*this, instance)) {
    }
  } else if (n == "Position") {
    float v = 0;
    ReadFloat(node, &v);
    // Samples past the arrays (more than 20, or more triplets than
    // NumTriplets) are dropped.
    if (cur_triplet_ >= triplets_.size()) return;
    Branch& b = triplets_[cur_triplet_].branch[cur_branch_];
    // Past 20 samples the value is read and discarded, and count stays at 20.
    if (b.count < kMaxSamples) b.Position[b.count++] = v;
  }
}

void BifuSamplesRecord::TraceBranch(const GrayImage& image, int mx, int my, int angle, int px, int py,
                                    Branch& out) const {
  const int width = image.width(), height = image.height();
  // The previous point: the line neighbour of P nearest to the minutia.
  int prev_x = px - 100, prev_y = py - 100;
  long best = -1;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      if (dx == 0 && dy == 0) continue;
      if (!IsLine(image, px + dx, py + dy)) continue;
      const long d = long{px + dx - mx} * (px + dx - mx) + long{py + dy - my} * (py + dy - my);
      if (best < 0 || d < best) {
        best = d;
        prev_x = px + dx;
        prev_y = py + dy;
      }
    }
  }
  // The minutia angle is in degrees, and the constant is pi/180. The first sample's turn is
  // measured from this direction.
  double prev_angle = angle * 0.017453292;
  // The first sample is taken once the squared distance from the minutia reaches SamplingRate
  // squared (100 at the default rate of 10). Afterwards the threshold is (SamplingRate times the
  // samples so far) squared.
  double threshold = static_cast<double>(SamplingRate) * SamplingRate;
  int cx = px, cy = py;
  for (;;) {
    int found = 0, nx = 0, ny = 0;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        if (dx == 0 && dy == 0) continue;
        const int x = cx + dx, y = cy + dy;
        if (!IsLine(image, x, y)) continue;
        // Pixels touching the previous point are skipped so that the walk only goes forward.
        if (std::abs(x - prev_x) <= 1 && std::abs(y - prev_y) <= 1) continue;
        ++found;
        nx = x;
        ny = y;
      }
    }
    // No new neighbour means the line ends; more than one means it forks. Either way the branch
    // stops with the samples it has.
    if (found != 1) return;
    const double ddx = nx - mx, ddy = ny - my;
    const double d2 = ddx * ddx + ddy * ddy;
    if (d2 >= threshold) {
      // acos gives 0..pi, and the sign of dy extends it to a direction in -pi..pi.
      double a = std::acos(ddx / std::sqrt(d2));
      if (ddy < 0) a = -a;
      // The stored value is half the change of direction since the last sample, in radians and not
      // wrapped.
      out.Position[out.count++] = static_cast<float>((a - prev_angle) * 0.5);
      prev_angle = a;
      const double r = static_cast<double>(SamplingRate) * out.count;
      threshold = r * r;
    }
    // Stopping one pixel inside the border keeps the next 3x3 scan inside the picture.
    if (nx < 1 || nx >= width - 1 || ny < 1 || ny >= height - 1 || out.count == kMaxSamples) return;
    prev_x = cx;
    prev_y = cy;
    cx = nx;
    cy = ny;
  }
}

int32_t BifuSamplesRecord::Compute(const MinutiaList& minutiae, const GrayImage& first, const GrayImage& second) {
  triplets_.clear();
  try {
    // Every minutia gets a triplet, even one skipped below, so triplet i always belongs to minutia
    // i.
    triplets_.resize(static_cast<size_t>(minutiae.Count()));
  } catch (const std::bad_alloc&) {
    triplets_.clear();
    return code::kBifuNoMemory;
  }
  // Without pixels the result is 0, with one empty triplet per minutia.
  if (!first.pixels() || !second.pixels()) return 0;
  size_t index = 0;
  for (const MinutiaRecord& m : minutiae.entries()) {
    Triplet& t = triplets_[index++];
    const int x = m.XPos, y = m.YPos;
    // The minutia must lie at least 4 pixels inside the first picture, so the ring of radius 3 and
    // one pixel round it fit.
    if (x < 4 || x > first.width() - 5 || y < 4 || y > first.height() - 5) continue;
    const GrayImage& image = m.Typ == 0 ? second : first;
    // The traced picture must hold the ring and one pixel round it too.
    if (x > image.width() - 5 || y > image.height() - 5) continue;

    // For example, Angle 90 gives -6 + 24 = 18, the ring pixel (0, -3); Angle 0 gives 12, the
    // pixel (-3, 0).
    const long start = std::lround((static_cast<double>(m.Angle) - 180.0) / 15.0) + 24;
    // The search tries the start index, then neighbours up to 3 indices (45 degrees) away, nearer
    // ones first.
    static constexpr int kTry[7] = {0, 1, -1, 2, -2, 3, -3};
    int idx = -1;
    for (int k : kTry) {
      const int i = Mod24(start + k);
      if (IsLine(image, x + kRing[i][0], y + kRing[i][1])) {
        idx = i;
        break;
      }
    }
    if (idx < 0) continue;
    int branches = 0;
    // Goes once round the ring from idx. Each run of adjacent line pixels yields one branch traced
    // from its first pixel, and the inner loop steps over the rest of the run; at most three
    // branches are kept.
    for (int steps = 0; steps < 24 && branches < 3;) {
      if (IsLine(image, x + kRing[idx][0], y + kRing[idx][1])) {
        TraceBranch(image, x, y, m.Angle, x + kRing[idx][0], y + kRing[idx][1], t.branch[branches++]);
        while (steps < 24) {
          const int n = (idx + 1) % 24;
          if (!IsLine(image, x + kRing[n][0], y + kRing[n][1])) break;
          idx = n;
          ++steps;
        }
      }
      idx = (idx + 1) % 24;
      ++steps;
    }
  }
  return 0;
}

}  // namespace brel
