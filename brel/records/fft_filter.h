// The "fft" record: a directional energy profile of a picture. For each
// whole degree 0..179 it holds the power of the picture's 2-D spectrum
// summed along a ray of frequencies (radius 15..49) in that direction.
//
// Its schema text, fixed because it goes into stored files:
//
//   Record fft { Record FFType { Type Float Coeff } MultipletData FFType - { } }
#ifndef BREL_RECORDS_FFT_FILTER_H_
#define BREL_RECORDS_FFT_FILTER_H_

#include <array>
#include <complex>
#include <vector>

#include "brel/records/image_records.h"
#include "brel/records/schema_record.h"

namespace brel {

// The forward real transform of an nx x ny array of floats stored
// a[x * ny + y] (y runs fastest and is the real dimension). It fills
// out[fx * (ny / 2 + 1) + fy] for fx = 0..nx-1 and fy = 0..ny/2 with
// sum over x, y of a[x][y] * exp(±2 pi i (fx x / nx + fy y / ny)); the sign
// does not matter here, only magnitudes are used.
class RealSpectrumTransform {
 public:
  virtual ~RealSpectrumTransform() = default;
  virtual void Forward(const std::vector<float>& data, int nx, int ny, std::vector<std::complex<float>>& out) const = 0;
};

class FftFilterRecord : public SchemaRecord<FftFilterRecord> {
 public:
  static constexpr const char* kSchema = "Record fft { Record FFType { Type Float Coeff } MultipletData FFType - { } }";
  static constexpr int kCoefficients = 180;
  static constexpr int kWidth = 224;
  static constexpr int kHeight = 288;

  FftFilterRecord() { Reset(); }
  void Reset() override;
  FftFilterRecord* CastToFftFilterRecord() override { return this; }
  void ExportFields(rl::Node& node, const std::string& instance) override;
  void ImportFields(rl::Node& node, const std::string& instance) override;

  // Pictures that are not 8-bit 224 x 288 raise 3033. The transform the
  // library binds at load is used; without one 3033 as well.
  void Compute(const PixelImage& image);
  void Compute(const PixelImage& image, const RealSpectrumTransform& transform);

  // Bound once by the numerics layer; null until then.
  static void BindTransform(const RealSpectrumTransform* transform);

  float count = 180.0f;
  std::array<float, kCoefficients> Coeff{};

 private:
  float current_ = 0.0f;
};

}  // namespace brel

#endif  // BREL_RECORDS_FFT_FILTER_H_
