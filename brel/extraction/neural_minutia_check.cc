/*
 * Confirms minutia candidates with a neural net, evaluated at every offset of a small grid in a
 * patch turned along the local ridge direction. NetPatchView sizes its buffers once in Prepare,
 * then Load copies a square window around each candidate and turns it into a round patch, and
 * Inputs hands the net a normalised grey disc at one grid offset. NetChecker runs the net over the
 * whole grid, picks the class with the strongest 3 x 3 excess over the threshold, and maps that
 * offset back to picture coordinates, dropping results that land near an earlier one. CheckList
 * feeds entries of a MinutiaList through this and rebuilds the list from what is confirmed.
 */
#include "brel/extraction/neural_minutia_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "brel/extraction/neural_net.h"
#include "brel/extraction/patch_sampler.h"

namespace brel {

namespace {

constexpr double kDegToRad = 0.017453292519944444;
constexpr double kRadToDeg = 57.29577951307855;
constexpr double kFiveDegrees = 0.08726646259972222;
constexpr int kRotatorStep = 5;

}  // namespace

// ---- the check's view of one candidate ------------------------------------------

NetPatchView::NetPatchView(const NeuralNet& net, const NetCheckSettings& settings)
    : net_(net), settings_(settings) {}

NetPatchView::~NetPatchView() = default;

// Runs its body once. The grid must be odd so it has a centre cell. The patch must hold the net's
// disc at the farthest diagonal offset, so it spans d_ plus twice h_ times sqrt 2. For example d_
// = 15 and s_ = 5 give ceil(20.66) = 21, which is already odd. The window adds one pixel on each
// side for bilinear neighbours.
int NetPatchView::Prepare() {
  if (prepared_) return 0;
  s_ = settings_.grid_size;
  if (s_ < 1 || s_ % 2 == 0 || s_ > 101) return kNetNotBuilt;
  h_ = (s_ - 1) / 2;
  d_ = net_.diameter();
  p_ = static_cast<int>(std::ceil(d_ + std::sqrt(2.0) * (s_ - 1)));
  if (p_ % 2 == 0) ++p_;
  p2_ = p_ + 2;
  if (int rc = CreatePatchRotator(p2_, kRotatorStep, rotator_); rc != 0) return rc;
  patch_disc_ = DiscRows(p_);
  window_.assign(static_cast<size_t>(p2_) * p2_, 0);
  patch_.assign(static_cast<size_t>(p_) * p_, 0);
  prepared_ = true;
  return 0;
}

// Fails before reading when the window would leave the picture. With p2_ = 23 (half 11), x must
// lie in 11..width - 12.
bool NetPatchView::Load(const NetImage& image, const NetMinutia& c) {
  const int half = (p2_ - 1) / 2;
  if (!prepared_ || image.pixels == nullptr) return false;
  if (c.x < half || c.y < half || c.x > image.width - 1 - half || c.y > image.height - 1 - half) return false;
  for (int y = 0; y < p2_; ++y) {
    const uint8_t* src = image.pixels + static_cast<size_t>(c.y - half + y) * image.width + (c.x - half);
    for (int x = 0; x < p2_; ++x) window_[y * p2_ + x] = src[x];
  }
  theta_ = 0.0;
  if (settings_.orientation_flag == 1) {
    // Measured in the window's own rows: the turn below then lays the
    // ridges along the patch's rows.
    ComputePatchOrientation(rotator_.get(), window_.data(), theta_);
  } else {
    // A direction and its reverse share one ridge axis, so the angle is folded into -90..90. For
    // example 135 becomes -45.
    int a = c.angle;
    while (a > 90) a -= 180;
    while (a < -90) a += 180;
    theta_ = a * kDegToRad;
  }
  RotateWindow();
  return true;
}

// The window turned by -theta about its centre (y up), bilinear, inside the
// patch's disc; the rest of the patch is 0.
void NetPatchView::RotateWindow() {
  const int cw = (p2_ - 1) / 2, cp = (p_ - 1) / 2;
  // Below 5 degrees the patch is the window's inner square, left unturned. EvaluateCandidate uses
  // the same 5 degree limit when it maps offsets back, so the two tests must stay alike.
  if (std::fabs(theta_) * kRadToDeg < 5.0) {
    for (int y = 0; y < p_; ++y)
      for (int x = 0; x < p_; ++x) patch_[y * p_ + x] = window_[(y + 1) * p2_ + x + 1];
    return;
  }
  std::fill(patch_.begin(), patch_.end(), 0);
  const double cs = std::cos(theta_), sn = std::sin(theta_);
  for (int i = 0; i < p_; ++i) {
    const DiscRow& row = patch_disc_[i];
    const int py = cp + row.dy;
    const double v = -row.dy;
    for (int u = -row.half; u <= row.half; ++u) {
      // (u, v) are patch coordinates with v pointing up. The row flip in wy turns them into window
      // rows, which run down. The clamps keep ix + 1 and iy + 1 inside the window.
      const double wx = cw + u * cs + v * sn;
      const double wy = cw - (-u * sn + v * cs);
      const int ix = std::clamp(static_cast<int>(std::floor(wx)), 0, p2_ - 2);
      const int iy = std::clamp(static_cast<int>(std::floor(wy)), 0, p2_ - 2);
      const double fx = std::clamp(wx - ix, 0.0, 1.0), fy = std::clamp(wy - iy, 0.0, 1.0);
      const int32_t* w = &window_[iy * p2_ + ix];
      const double value = (1 - fx) * (1 - fy) * w[0] + fx * (1 - fy) * w[1] + (1 - fx) * fy * w[p2_] +
                           fx * fy * w[p2_ + 1];
      patch_[py * p_ + cp + u] = std::min(255, static_cast<int>(value));
    }
  }
}

// dy points up, so the centre row is cp - dy. The offset is rejected when any grey value is
// outside the limits (with the flag on), or when the disc is flat or lower in contrast than
// min_contrast. Otherwise lo..hi maps linearly onto the transfer function's range. For example,
// with lo 40, hi 200 and range -1..1, the value 120 becomes 0.
bool NetPatchView::Inputs(int dx, int dy, float* inputs) const {
  const int cp = (p_ - 1) / 2;
  const int cx = cp + dx, cy = cp - dy;
  const TransferInfo& tf = TransferOf(net_.function);
  int lo = 255, hi = 0;
  bool outside_limits = false;
  size_t n = 0;
  for (const DiscRow& row : net_.disc()) {
    const int32_t* line = &patch_[(cy + row.dy) * p_ + cx];
    for (int u = -row.half; u <= row.half; ++u) {
      const int v = line[u];
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      if (settings_.grey_limit_flag == 1 && (v < settings_.grey_lower || v > settings_.grey_upper))
        outside_limits = true;
      inputs[n++] = static_cast<float>(v);
    }
  }
  if (outside_limits || hi - lo < settings_.min_contrast || hi == lo) return false;
  const float scale = (tf.upper - tf.lower) / static_cast<float>(hi - lo);
  for (size_t i = 0; i < n; ++i) inputs[i] = tf.lower + (inputs[i] - static_cast<float>(lo)) * scale;
  return true;
}

namespace {

class NetChecker final : public MinutiaNetCheck {
 public:
  NetChecker(std::shared_ptr<const NeuralNet> net, const NetCheckSettings& settings)
      : net_(std::move(net)), settings_(settings), view_(*net_, settings) {}

  int Check(const NetImage& image, const std::vector<NetMinutia>& candidates,
            std::vector<NetMinutia>& result) override;

 private:
  int Prepare();
  bool EvaluateCandidate(const NetImage& image, const NetMinutia& c, NetMinutia& out);
  void EvaluateGrid();

  std::shared_ptr<const NeuralNet> net_;
  NetCheckSettings settings_;
  NetPatchView view_;
  int s_ = 0, h_ = 0;
  std::vector<float> inputs_, hidden_, outputs_;  // outputs: S x S x 5
};

// Check treats a non-empty outputs_ as the sign that this has run. inputs_ must hold one value per
// disc pixel, which Inputs writes without a bound.
int NetChecker::Prepare() {
  if (int rc = view_.Prepare(); rc != 0) return rc;
  s_ = view_.grid_size();
  h_ = (s_ - 1) / 2;
  inputs_.assign(net_->inputs(), 0.0F);
  hidden_.assign(net_->first.outputs, 0.0F);
  outputs_.assign(static_cast<size_t>(s_) * s_ * kNetOutputs, 0.0F);
  return 0;
}

// Outputs of the net for every grid offset (dx right, dy up).
void NetChecker::EvaluateGrid() {
  // Cell (gx, gy) holds kNetOutputs values for offset (gx - h_, gy - h_). A rejected offset gets
  // all zeros.
  for (int gy = 0; gy < s_; ++gy) {
    for (int gx = 0; gx < s_; ++gx) {
      float* out = &outputs_[(static_cast<size_t>(gy) * s_ + gx) * kNetOutputs];
      if (view_.Inputs(gx - h_, gy - h_, inputs_.data())) {
        net_->Evaluate(inputs_.data(), out, hidden_.data());
      } else {
        std::fill(out, out + kNetOutputs, 0.0F);
      }
    }
  }
}

bool NetChecker::EvaluateCandidate(const NetImage& image, const NetMinutia& c, NetMinutia& out) {
  if (!view_.Load(image, c)) return false;
  const double theta = view_.theta();
  EvaluateGrid();

  // Per class: the best 3 x 3 sum of the excess over the threshold and the
  // offset of the largest output around it.
  const float thr = settings_.threshold;
  double best_sum[kNetOutputs];
  int best_gx[kNetOutputs] = {}, best_gy[kNetOutputs] = {};
  std::fill(best_sum, best_sum + kNetOutputs, -1.0);
  // Only interior cells are tried, so the 3 x 3 window stays on the grid. Class 2 is never ranked.
  // Each class keeps the offset of the largest output in its best window, not the window's centre.
  // Ties keep the earlier cell.
  for (int gy = 1; gy + 1 < s_; ++gy) {
    for (int gx = 1; gx + 1 < s_; ++gx) {
      for (int k = 0; k < kNetOutputs; ++k) {
        if (k == 2) continue;
        double sum = 0.0;
        float top = -1e30F;
        int tx = gx, ty = gy;
        for (int ny = gy - 1; ny <= gy + 1; ++ny) {
          for (int nx = gx - 1; nx <= gx + 1; ++nx) {
            const float o = outputs_[(static_cast<size_t>(ny) * s_ + nx) * kNetOutputs + k];
            if (o >= thr) sum += o - thr;
            if (o > top) {
              top = o;
              tx = nx;
              ty = ny;
            }
          }
        }
        if (sum > best_sum[k]) {
          best_sum[k] = sum;
          best_gx[k] = tx;
          best_gy[k] = ty;
        }
      }
    }
  }
  // Best and runner-up among the ranked classes. When a new best arrives, the old best becomes the
  // runner-up.
  int best = -1, second = -1;
  for (int k = 0; k < kNetOutputs; ++k) {
    if (k == 2) continue;
    if (best < 0 || best_sum[k] > best_sum[best]) {
      second = best;
      best = k;
    } else if (second < 0 || best_sum[k] > best_sum[second]) {
      second = k;
    }
  }
  // Some output in the winning window must reach the threshold.
  if (best < 0 || best_sum[best] <= 0.0) return false;

  int dx = best_gx[best] - h_, dy = best_gy[best] - h_;
  // Classes three apart (0 with 3, 1 with 4) are merged. Position is their mean and the score is
  // the mean sum times 100. For example, best 1 and second 4 with sums 0.6 and 0.4 give type 2 and
  // score 50.
  const bool combined = settings_.combine_flag != 0 && second >= 0 && std::abs(best - second) == 3 &&
                        best_sum[second] >= 0.0;
  if (combined) {
    dx = (dx + best_gx[second] - h_) / 2;
    dy = (dy + best_gy[second] - h_) / 2;
    out.type = best <= 1 ? 2 : 3;
    out.score = static_cast<int32_t>((best_sum[best] + best_sum[second]) * 50.0);
  } else {
    out.type = best <= 1 ? 0 : 1;
    out.score = static_cast<int32_t>(best_sum[best] * 100.0);
  }
  int a = static_cast<int>(theta * kRadToDeg);
  // Classes 0 and 3 reverse the direction. The sign is picked from theta, so 30 degrees becomes
  // -150 and -30 becomes 150.
  if (best == 0 || best == 3) a = theta < 0 ? a + 180 : a - 180;
  out.angle = a;
  // The grid offset was measured in the turned patch. It is turned back by theta, and dy is
  // negated because picture rows run down.
  if (std::fabs(theta) < kFiveDegrees) {
    out.x = c.x + dx;
    out.y = c.y - dy;
  } else {
    const double phi = -theta;
    out.x = c.x + static_cast<int32_t>(std::floor(dx * std::cos(phi) - dy * std::sin(phi) + 0.5));
    out.y = c.y - static_cast<int32_t>(std::floor(dx * std::sin(phi) + dy * std::cos(phi) + 0.5));
  }
  // Carries the candidate's ridge width through, since NetCandidates filled fourth from
  // RidgeWidth.
  out.fourth = c.fourth;
  out.extra = 0;
  return true;
}

int NetChecker::Check(const NetImage& image, const std::vector<NetMinutia>& candidates,
                      std::vector<NetMinutia>& result) {
  try {
    result.clear();
    if (outputs_.empty()) {
      if (int rc = Prepare(); rc != 0) return rc;
    }
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return 0;
    for (const NetMinutia& c : candidates) {
      NetMinutia m;
      if (!EvaluateCandidate(image, c, m)) continue;
      // Keeps the first of any results within 5 pixels of each other on both axes, so candidate
      // order decides which survives.
      const bool near = std::any_of(result.begin(), result.end(), [&m](const NetMinutia& k) {
        return std::abs(k.x - m.x) <= 5 && std::abs(k.y - m.y) <= 5;
      });
      if (!near) result.push_back(m);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    result.clear();
    return kNetNoMemory;
  }
}

}  // namespace

// The list is replaced only when the check succeeds. On an error it stays as it was.
int MinutiaNetCheck::CheckList(const GrayImage& image, MinutiaList& list) {
  NetImage img;
  img.pixels = image.pixels();
  img.width = image.width();
  img.height = image.height();
  std::vector<NetMinutia> confirmed;
  if (int rc = Check(img, NetCandidates(list), confirmed); rc != 0) return rc;
  RebuildMinutiaList(confirmed, list);
  return 0;
}

std::unique_ptr<MinutiaNetCheck> MakeMinutiaNetCheck(std::shared_ptr<const NeuralNet> net,
                                                     const NetCheckSettings& settings) {
  return std::make_unique<NetChecker>(std::move(net), settings);
}

// out stays empty on any failure, including a net that fails to load.
int CreateMinutiaNetCheck(const NetCheckSettings& settings, std::unique_ptr<MinutiaNetCheck>& out) {
  out.reset();
  try {
    auto net = std::make_shared<NeuralNet>();
    if (int rc = net->Load(settings.base_name); rc != 0) return rc;
    out = MakeMinutiaNetCheck(std::move(net), settings);
    return 0;
  } catch (const std::bad_alloc&) {
    return kNetNotBuilt;
  }
}

// Builds and loads a new checker on every call.
int CheckMinutiaeWithNet(const NetImage& image, const std::vector<NetMinutia>& candidates,
                         std::vector<NetMinutia>& result, const NetCheckSettings& settings) {
  result.clear();
  std::unique_ptr<MinutiaNetCheck> check;
  if (int rc = CreateMinutiaNetCheck(settings, check); rc != 0) return rc;
  return check->Check(image, candidates, result);
}

std::vector<NetMinutia> NetCandidates(const MinutiaList& list) {
  std::vector<NetMinutia> out;
  for (const MinutiaRecord& m : list.entries()) {
    // Only types 0 to 3 are minutiae. Closing and sample entries (5, 6, 7) are skipped.
    if (m.Typ < 0 || m.Typ > 3) continue;
    NetMinutia c;
    c.x = m.XPos;
    c.y = m.YPos;
    c.angle = m.Angle;
    c.fourth = m.RidgeWidth;
    c.score = m.Quality;
    c.type = m.Typ;
    out.push_back(c);
  }
  return out;
}

void RebuildMinutiaList(const std::vector<NetMinutia>& confirmed, MinutiaList& list) {
  while (list.Count() > 0) list.Remove(list.entries().front());
  for (const NetMinutia& c : confirmed) {
    MinutiaRecord m;
    // Net scores can exceed 100, so they are clamped to the 1..100 quality range.
    m.Set(c.x, c.y, c.angle, c.fourth, std::clamp(c.score, 1, 100), c.type);
    list.Append(m);
  }
}

}  // namespace brel
