// The minutia-check perceptron and its two files.
//
// Parameter file "<base>.sym" (text). One setting a line, at most 10000
// characters (a longer line is cut there), a trailing CR/LF removed. Empty
// lines and lines starting with ';' are skipped. The key is the text before
// the first blank (space or tab), the value the text after the blanks that
// follow it; keys compare without regard to case; a key seen twice keeps the
// last value. "#_Hidden_Neurons" holds one count per hidden layer separated
// by blanks and is read with the "#_Hidden_Layers" seen before it. The keys
// the check uses:
//   #_Input_Neurons     the pixel count of the input disc (below)
//   #_Hidden_Layers     1
//   #_Hidden_Neurons    hidden layer size (1..65535)
//   #_Output_Neurons    5 (classes: 0 ending against the patch direction,
//                       1 ending along it, 2 no minutia, 3 bifurcation
//                       against, 4 bifurcation along)
//   Use_Bias            0 / 1
//   Function            "Sigmoidal", "TangHyp" or "DSP" (or 0, 1, 2)
//   Data_File           the weight file; a relative name is taken beside the
//                       parameter file
//   Momentum, Delta-Bar-Delta, Decoupled_Momentum and their groups: training
//   values, kept with the net (the two flags also shape the weight file).
// Any other shape gives 6001: the check only knows a one-hidden-layer net
// with five outputs that reads exactly its input disc.
//
// Weight file (binary, no header): IEEE-754 32-bit floats, little-endian,
// per layer (first, then second): outputs x inputs weights (all inputs of
// output 0 first); when Use_Bias, one bias per output; when
// Decoupled_Momentum, five more outputs x inputs arrays; when
// Delta-Bar-Delta, four more. A file shorter than that gives 6001; bytes
// after it are ignored.
//
// Transfer functions, each onto its open output range:
//   Sigmoidal  0.1 + 0.8 / (1 + e^-x)            (0.1 .. 0.9)
//   TangHyp    0.9 tanh(x)                       (-0.9 .. 0.9)
//   DSP        -0.5 + 1 / (1 + e^-x)             (-0.5 .. 0.5)
// Inputs are a disc's grey values scaled linearly from the disc's [min, max]
// onto the same range.
//
// Input disc of diameter D = trunc(sqrt(inputs x 4 / pi) + 0.5): row i
// (0..D-1) lies (i - c) below the centre, c = (D - 1) / 2 in integers, and
// holds the columns -h..h around it, h = trunc(sqrt((D / 2)^2 - (i - c)^2));
// inputs run row by row from the top, each row from the left.
#ifndef BREL_EXTRACTION_NEURAL_NET_H_
#define BREL_EXTRACTION_NEURAL_NET_H_

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace brel {

// One row of an input disc: its offset from the centre and half width.
struct DiscRow {
  int dy;
  int half;
};
int DiscDiameter(int inputs);
std::vector<DiscRow> DiscRows(int diameter);
int DiscPixels(const std::vector<DiscRow>& rows);

enum class TransferFunction : int32_t { kSigmoidal = 0, kTangHyp = 1, kDsp = 2 };

struct TransferInfo {
  char name[12];
  float lower;
  float upper;
};
const TransferInfo& TransferOf(TransferFunction f);
float Transfer(TransferFunction f, float x);
// Derivative expressed through the output y = f(x), for training.
float TransferSlope(TransferFunction f, float y);

// The settings of a parameter file: every key's text, numbers on demand.
class NetParameters {
 public:
  // 6004 when the file cannot be opened.
  int Read(const std::string& path);
  void Parse(const std::string& text);
  // Writes every stored key in key order.
  std::string ToText() const;

  void Set(const std::string& key, const std::string& value);
  bool Has(const std::string& key) const;
  std::string Text(const std::string& key) const;
  int64_t Int(const std::string& key, int64_t fallback = 0) const;
  double Real(const std::string& key, double fallback = 0.0) const;
  const std::vector<int64_t>& hidden_neurons() const { return hidden_; }

 private:
  std::map<std::string, std::string> values_;  // lower-case keys
  std::map<std::string, std::string> spelling_;
  std::vector<int64_t> hidden_;
};

struct NetLayer {
  uint16_t outputs = 0;
  uint16_t inputs = 0;
  std::vector<float> weights;  // outputs x inputs
  std::vector<float> bias;     // outputs
  // Training state, present when the net trains with these methods.
  std::vector<std::vector<float>> decoupled_momentum;  // 5 arrays
  std::vector<std::vector<float>> delta_bar_delta;     // 4 arrays
  const NetLayer* predecessor = nullptr;

  // New weights (r x 3.051851e-5 - 0.5) x 0.4 with r in 0..32767 drawn
  // from `rng`, bias likewise; training arrays zero.
  void Init(uint16_t out, uint16_t in, bool use_bias, bool dm, bool dbd, std::minstd_rand& rng);
  // outputs = f(weights x inputs (+ bias)).
  void Forward(const float* in, float* out, TransferFunction f, bool use_bias) const;
};

class NeuralNet {
 public:
  // Reads "<base>.sym" and its weight file: 0, 6001, 6002 or 6004.
  int Load(const std::string& base_name);
  // A fresh net of the given shape (weights from a generator seeded with `seed`).
  void Create(int inputs, int hidden, TransferFunction f, bool use_bias, uint32_t seed);
  // Writes "<base>.sym" naming "<file name of base>.dat", and the weights; false on a write error.
  bool Save(const std::string& base_name) const;

  // The five outputs for `inputs()` scaled disc values.
  void Evaluate(const float* in, float* out) const;
  // The same with the caller's room for the hidden outputs.
  void Evaluate(const float* in, float* out, float* hidden) const;

  int inputs() const { return first.inputs; }
  int diameter() const { return diameter_; }
  const std::vector<DiscRow>& disc() const { return disc_; }

  NetParameters parameters;
  NetLayer first, second;
  TransferFunction function = TransferFunction::kSigmoidal;
  bool use_bias = true;
  bool decoupled_momentum = false;
  bool delta_bar_delta = false;
  double momentum = 0.0;

 private:
  int Shape(int inputs);
  int diameter_ = 0;
  std::vector<DiscRow> disc_;
};

inline constexpr int kNetOutputs = 5;

// The net's result codes, also those of the minutia check built on it.
inline constexpr int kNetNoMemory = 6000;
inline constexpr int kNetNotBuilt = 6001;        // bad shape or short weight file
inline constexpr int kNetWeightsMissing = 6002;  // the "Data_File" cannot be opened
inline constexpr int kNetParametersMissing = 6004;

}  // namespace brel

#endif  // BREL_EXTRACTION_NEURAL_NET_H_
