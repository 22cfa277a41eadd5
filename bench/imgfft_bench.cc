// The image FFT against FFTW's single-precision real-to-complex transform
// of the same size, one core. Each of our runs reports its time as a ratio
// to FFTW's (counter "x_fftw"; the goal is at most 1.5).
//
// FFTW gets its input already as floats and its plan (FFTW_MEASURE) is
// made before timing; our run reads the 8-bit image and writes the packed
// float spectrum, as extraction uses it.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "brel/imaging/imaging.h"
#include "brel/numerics/real_fft_3d.h"

namespace {

// The machine is shared: thread CPU time keeps other load out of the ratio.
double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

struct FftwCase {
  int width, height;
  float* in = nullptr;
  fftwf_complex* out = nullptr;
  fftwf_plan plan = nullptr;

  FftwCase(int w, int h) : width(w), height(h) {
    in = fftwf_alloc_real(static_cast<size_t>(w) * h);
    out = fftwf_alloc_complex(static_cast<size_t>(w / 2 + 1) * h);
    plan = fftwf_plan_dft_r2c_2d(h, w, in, out, FFTW_MEASURE);
    std::mt19937 gen(1);
    for (int i = 0; i < w * h; ++i) in[i] = static_cast<float>(gen() & 0xFF);
  }
  ~FftwCase() {
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
  }
};

FftwCase& Fftw(int w, int h) {
  static std::map<std::pair<int, int>, FftwCase*> cases;
  auto& c = cases[{w, h}];
  if (c == nullptr) c = new FftwCase(w, h);
  return *c;
}

// Best of several timed batches, in seconds per transform.
template <typename F>
double SecondsPerRun(F&& run) {
  double best = 1e9;
  for (int batch = 0; batch < 7; ++batch) {
    const double t0 = CpuSeconds();
    for (int i = 0; i < 50; ++i) run();
    best = std::min(best, (CpuSeconds() - t0) / 50);
  }
  return best;
}

double FftwSeconds(int w, int h) {
  static std::map<std::pair<int, int>, double> seconds;
  auto it = seconds.find({w, h});
  if (it != seconds.end()) return it->second;
  FftwCase& c = Fftw(w, h);
  const double s = SecondsPerRun([&] { fftwf_execute(c.plan); });
  seconds[{w, h}] = s;
  return s;
}

struct Images {
  brel::ImgHeader* src;
  brel::ImgHeader* dst;
  std::vector<unsigned char> dstBlock;

  Images(int w, int h, uint32_t dstDepth) {
    src = brel::imgCreateHeader(1, 0, brel::kImgDepth8u, "GRAY", "GRAY", 0, 0, 8, w, h, nullptr,
                                nullptr, nullptr, nullptr);
    brel::imgAllocate(src, 0, 0);
    std::mt19937 gen(1);
    for (int i = 0; i < src->pixelBytes; ++i) src->pixelData[i] = static_cast<unsigned char>(gen());
    dst = brel::imgCreateHeader(1, 0, dstDepth, "GRAY", "GRAY", 0, 0, 8, w, h, nullptr, nullptr,
                                nullptr, nullptr);
    dstBlock.resize(static_cast<size_t>(dst->pixelBytes) + 64);
    dst->pixelData = dstBlock.data() + (64 - reinterpret_cast<uintptr_t>(dstBlock.data()) % 64) % 64;
  }
  ~Images() {
    brel::imgRelease(src, 3);
    dst->pixelData = nullptr;
    brel::imgRelease(dst, 1);
  }
};

void BM_Fftw(benchmark::State& state) {
  FftwCase& c = Fftw(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    fftwf_execute(c.plan);
    benchmark::DoNotOptimize(c.out);
  }
}

void BM_ImgRealFft2D(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const int flags = static_cast<int>(state.range(2));
  Images img(w, h, flags == 0x21 ? brel::kImgDepth32f : brel::kImgDepth32s);
  brel::imgRealFft2D(img.src, img.dst, flags);  // tables and buffers made once
  for (auto _ : state) {
    brel::imgRealFft2D(img.src, img.dst, flags);
    benchmark::DoNotOptimize(img.dst->pixelData);
  }
  const double ours = SecondsPerRun([&] { brel::imgRealFft2D(img.src, img.dst, flags); });
  state.counters["us"] = ours * 1e6;
  state.counters["x_fftw"] = ours / FftwSeconds(w, h);
  brel::imgRealFft2D(nullptr, nullptr, brel::kFftFreeMemory);
}

void BM_RealFft3d(benchmark::State& state) {
  const unsigned long s2 = 256, s3 = 512;
  float*** data = brel::float_tensor3(1, 1, 1, s2, 1, s3);
  float** speq = brel::float_matrix(1, 1, 1, 2 * s2);
  for (auto _ : state) {
    state.PauseTiming();
    for (unsigned long j = 1; j <= s2; ++j) {
      for (unsigned long k = 1; k <= s3; ++k) data[1][j][k] = static_cast<float>((j * k) & 0xFF);
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(brel::real_fft_3d(data, speq, 1, s2, s3, 1));
  }
  brel::free_float_matrix(speq, 1, 1, 1, 2 * s2);
  brel::free_float_tensor3(data, 1, 1, 1, s2, 1, s3);
}

BENCHMARK(BM_Fftw)->Args({128, 128})->Args({256, 256})->Args({224, 288})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ImgRealFft2D)
    ->Args({128, 128, 0x21})
    ->Args({256, 256, 0x21})
    ->Args({224, 288, 0x21})
    ->Args({128, 128, 0x11})  // the capture check's fixed-point call
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RealFft3d)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
