#include "tools/brel-eval/variants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "brel/records/fingerprint_object.h"
#include "brel/records/mem_block.h"

namespace brel::eval {

namespace {

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

uint8_t BorderMedian(const GrayImage& image) {
  std::vector<uint8_t> border;
  const int w = image.width(), h = image.height();
  for (int x = 0; x < w; ++x) border.push_back(image.at(x, 0)), border.push_back(image.at(x, h - 1));
  for (int y = 1; y < h - 1; ++y) border.push_back(image.at(0, y)), border.push_back(image.at(w - 1, y));
  std::nth_element(border.begin(), border.begin() + static_cast<long>(border.size() / 2), border.end());
  return border[border.size() / 2];
}

// out(x, y) = in(source position), bilinear; outside the frame the border grey.
GrayImage Resample(const GrayImage& in, const std::function<void(double, double, double*, double*)>& source) {
  const int w = in.width(), h = in.height();
  const uint8_t fill = BorderMedian(in);
  GrayImage out(w, h, 8, fill);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double sx = 0, sy = 0;
      source(x, y, &sx, &sy);
      const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) continue;
      const double fx = sx - x0, fy = sy - y0;
      const double top = in.at(x0, y0) * (1 - fx) + in.at(x0 + 1, y0) * fx;
      const double bottom = in.at(x0, y0 + 1) * (1 - fx) + in.at(x0 + 1, y0 + 1) * fx;
      out.at(x, y) = Clamp(top * (1 - fy) + bottom * fy);
    }
  }
  return out;
}

// A finger of `scale` times its size, its centre moved by (dx, dy).
GrayImage Scaled(const GrayImage& in, double scale, double dx, double dy) {
  const double cx = in.width() / 2.0, cy = in.height() / 2.0;
  return Resample(in, [&](double x, double y, double* sx, double* sy) {
    *sx = (x - cx - dx) / scale + cx;
    *sy = (y - cy - dy) / scale + cy;
  });
}

std::mt19937 PrintGenerator(const std::string& print_name) {
  std::seed_seq seed(print_name.begin(), print_name.end());
  return std::mt19937(seed);
}

// Separable box means of radius r, clipped windows.
std::vector<double> BoxMean(const std::vector<double>& v, int w, int h, int r) {
  std::vector<double> rows(v.size()), out(v.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      int n = 0;
      for (int k = std::max(0, x - r); k <= std::min(w - 1, x + r); ++k) s += v[static_cast<size_t>(y * w + k)], ++n;
      rows[static_cast<size_t>(y * w + x)] = s / n;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      int n = 0;
      for (int k = std::max(0, y - r); k <= std::min(h - 1, y + r); ++k) s += rows[static_cast<size_t>(k * w + x)], ++n;
      out[static_cast<size_t>(y * w + x)] = s / n;
    }
  return out;
}

std::vector<double> Values(const GrayImage& in) {
  return std::vector<double>(in.pixels(), in.pixels() + static_cast<size_t>(in.width()) * in.height());
}

GrayImage FromValues(const std::vector<double>& v, int w, int h) {
  GrayImage out(w, h, 8, 0);
  for (size_t i = 0; i < v.size(); ++i) out.pixels()[i] = Clamp(v[i]);
  return out;
}

GrayImage Blurred(const GrayImage& in, double sigma) {
  const int w = in.width(), h = in.height(), r = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel;
  for (int k = -r; k <= r; ++k) kernel.push_back(std::exp(-k * k / (2 * sigma * sigma)));
  double sum = 0;
  for (double k : kernel) sum += k;
  const std::vector<double> v = Values(in);
  std::vector<double> rows(v.size()), out(v.size());
  const auto tap = [&](const std::vector<double>& src, int x, int y, bool along_x) {
    double s = 0;
    for (int k = -r; k <= r; ++k) {
      const int xx = along_x ? std::clamp(x + k, 0, w - 1) : x, yy = along_x ? y : std::clamp(y + k, 0, h - 1);
      s += kernel[static_cast<size_t>(k + r)] * src[static_cast<size_t>(yy * w + xx)];
    }
    return s / sum;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[static_cast<size_t>(y * w + x)] = tap(v, x, y, true);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[static_cast<size_t>(y * w + x)] = tap(rows, x, y, false);
  return FromValues(out, w, h);
}

// The background (outside the finger) takes another grey; the finger keeps
// its own, with a soft edge between. The finger is where the grey swings
// at ridge scale over a window of about two ridge periods: measured on a
// blurred copy, so a sensor's grainy background does not count as finger
// and a faint ridge area does.
GrayImage NewBackground(const GrayImage& in, double grey) {
  const int w = in.width(), h = in.height();
  const std::vector<double> v = Values(Blurred(in, 1.5));
  std::vector<double> sq(v.size());
  for (size_t i = 0; i < v.size(); ++i) sq[i] = v[i] * v[i];
  const std::vector<double> mean = BoxMean(v, w, h, 8), mean_sq = BoxMean(sq, w, h, 8);
  std::vector<double> weight(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const double sd = std::sqrt(std::max(0.0, mean_sq[i] - mean[i] * mean[i]));
    weight[i] = std::clamp((sd - 2.0) / 2.0, 0.0, 1.0);
  }
  weight = BoxMean(weight, w, h, 8);
  const std::vector<double> orig = Values(in);
  std::vector<double> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const double f = std::clamp(weight[i] * 2.0, 0.0, 1.0);
    out[i] = f * orig[i] + (1 - f) * grey;
  }
  return FromValues(out, w, h);
}

// Pale in places: towards one side of the print (a random direction) the
// ridges fade towards white, down to `keep` of their depth at the far edge,
// as a dry or lightly pressed part of a finger does.
GrayImage PaleInPlaces(const GrayImage& in, double keep, std::mt19937& rng) {
  const int w = in.width(), h = in.height();
  std::uniform_real_distribution<double> turn(0, 2 * M_PI);
  const double a = turn(rng), ux = std::cos(a), uy = std::sin(a);
  const double reach = std::abs(ux) * w / 2.0 + std::abs(uy) * h / 2.0;
  GrayImage out(w, h, 8, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double t = std::clamp(((x - w / 2.0) * ux + (y - h / 2.0) * uy) / reach, -1.0, 1.0);
      // Full depth on the near half, fading over the far half.
      const double f = t <= 0 ? 1.0 : 1.0 - (1.0 - keep) * t;
      out.at(x, y) = Clamp(255.0 - (255.0 - in.at(x, y)) * f);
    }
  }
  return out;
}

}  // namespace

std::vector<Variant> AllVariants() {
  return {
      {"scale", "scale0.8", 0.8},       {"scale", "scale0.9", 0.9},       {"scale", "scale1.1", 1.1},
      {"scale", "scale1.2", 1.2},       {"pad", "pad0.7", 0.7},           {"pad", "pad0.85", 0.85},
      {"shift", "shift24", 24},         {"rotation", "rot10", 10},        {"rotation", "rot20", 20},
      {"rotation", "rot30", 30},        {"contrast", "contrast0.5", 0.5}, {"contrast", "contrast0.3", 0.3},
      {"contrast", "contrast1.6", 1.6}, {"brightness", "bright+50", 50},  {"brightness", "bright-50", -50},
      {"blur", "blur1.0", 1.0},         {"blur", "blur1.6", 1.6},         {"noise", "noise10", 10},
      {"noise", "noise20", 20},         {"background", "bg128", 128},     {"background", "bg60", 60},
      {"uneven", "uneven0.5", 0.5},     {"uneven", "uneven0.25", 0.25},
  };
}

GrayImage Turned(const GrayImage& image, double degrees) {
  // About the middle pixel; each pixel takes its source under the inverse turn.
  const double cx = (image.width() - 1) / 2.0, cy = (image.height() - 1) / 2.0;
  const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  return Resample(image, [&](double x, double y, double* sx, double* sy) {
    *sx = cx + c * (x - cx) + s * (y - cy);
    *sy = cy - s * (x - cx) + c * (y - cy);
  });
}

double TurnAngle(const Variant& variant, const std::string& print_name) {
  std::mt19937 rng = PrintGenerator(print_name);
  return std::uniform_real_distribution<double>(-variant.value, variant.value)(rng);
}

GrayImage MakeVariant(const GrayImage& image, const Variant& variant, const std::string& print_name) {
  std::mt19937 rng = PrintGenerator(print_name);
  const double v = variant.value;
  const std::string& f = variant.family;
  if (f == "scale") return Scaled(image, v, 0, 0);
  if (f == "rotation") return Turned(image, TurnAngle(variant, print_name));
  if (f == "pad" || f == "shift") {
    // A smaller finger lies anywhere in the frame; a shifted one up to v px off.
    const double room_x = f == "pad" ? image.width() * (1 - v) / 2 : v;
    const double room_y = f == "pad" ? image.height() * (1 - v) / 2 : v;
    std::uniform_real_distribution<double> ux(-room_x, room_x), uy(-room_y, room_y);
    const double dx = ux(rng), dy = uy(rng);
    return Scaled(image, f == "pad" ? v : 1.0, dx, dy);
  }
  if (f == "blur") return Blurred(image, v);
  if (f == "background") return NewBackground(image, v);
  if (f == "uneven") return PaleInPlaces(image, v, rng);
  std::vector<double> px = Values(image);
  double mean = 0;
  for (double p : px) mean += p;
  mean /= static_cast<double>(px.size());
  std::normal_distribution<double> noise(0, f == "noise" ? v : 1);
  for (double& p : px) {
    if (f == "contrast") p = mean + (p - mean) * v;
    if (f == "brightness") p += v;
    if (f == "noise") p += noise(rng);
  }
  return FromValues(px, image.width(), image.height());
}

// A variant is a fingerprint: owner-only and never half written, as the
// library keeps its own files.
bool WritePgm(const GrayImage& image, const std::string& path) {
  std::string bytes = "P5\n" + std::to_string(image.width()) + ' ' + std::to_string(image.height()) + "\n255\n";
  bytes.append(reinterpret_cast<const char*>(image.pixels()), static_cast<size_t>(image.width()) * image.height());
  return WriteFileAtomically(path, MemBlock(bytes.data(), static_cast<int64_t>(bytes.size()))) == 0;
}

}  // namespace brel::eval
