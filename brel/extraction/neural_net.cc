/*
 * Loads, builds, runs and saves the two-layer perceptron of the minutia check. NetParameters
 * parses the text parameter file into case-insensitive key/value pairs. NeuralNet::Load reads
 * those settings, checks that the input count matches the input disc built by DiscDiameter and
 * DiscRows, and then reads both layers from the little-endian weight file through ReadLayer.
 * Create and Save serve training: Create draws fresh weights and fills in the parameters, and Save
 * writes the weight file before the parameter file that names it. Evaluate runs the first layer
 * and then the second through Forward, with the net's single transfer function.
 */
#include "brel/extraction/neural_net.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "brel/records/fingerprint_object.h"

namespace brel {

namespace {

constexpr size_t kMaxLine = 10000;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Indexed by the TransferFunction value, so the order must stay Sigmoidal, TangHyp, DSP to match
// the enum's 0, 1, 2.
const TransferInfo kTransfers[3] = {
    {"Sigmoidal", 0.1F, 0.9F},
    {"TangHyp", -0.9F, 0.9F},
    {"DSP", -0.5F, 0.5F},
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Builds each float from its bytes, low byte first, so the file reads the same on any host byte
// order. A short read returns false before `out` is touched. A count of 0 reads nothing and leaves
// `out` empty.
bool ReadFloats(std::FILE* f, std::vector<float>& out, size_t count) {
  std::vector<uint8_t> raw(count * 4);
  if (count > 0 && std::fread(raw.data(), 1, raw.size(), f) != raw.size()) return false;
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // The top byte is widened to uint32_t before the shift by 24, because a byte promoted to int
    // and shifted that far could overflow the signed int.
    const uint32_t bits = raw[4 * i] | (raw[4 * i + 1] << 8) | (raw[4 * i + 2] << 16) |
                          (static_cast<uint32_t>(raw[4 * i + 3]) << 24);
    std::memcpy(&out[i], &bits, 4);
  }
  return true;
}

// The inverse of ReadFloats: each float's bit pattern goes out low byte first.
void WriteFloats(std::string& out, const std::vector<float>& v) {
  for (float x : v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &x, 4);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
  }
}

// Reads in the weight file's order: weights, optional bias, five decoupled-momentum arrays, then
// four delta-bar-delta arrays. Without a bias the vector is still filled with zeros, so the bias
// can be indexed per output.
bool ReadLayer(std::FILE* f, NetLayer& layer, bool use_bias, bool dm, bool dbd) {
  const size_t n = static_cast<size_t>(layer.outputs) * layer.inputs;
  if (!ReadFloats(f, layer.weights, n)) return false;
  if (use_bias && !ReadFloats(f, layer.bias, layer.outputs)) return false;
  if (!use_bias) layer.bias.assign(layer.outputs, 0.0F);
  layer.decoupled_momentum.assign(dm ? 5 : 0, {});
  for (auto& a : layer.decoupled_momentum)
    if (!ReadFloats(f, a, n)) return false;
  layer.delta_bar_delta.assign(dbd ? 4 : 0, {});
  for (auto& a : layer.delta_bar_delta)
    if (!ReadFloats(f, a, n)) return false;
  return true;
}

// Training arrays the layer lacks are written as zeros, so the file keeps exactly the layout that
// ReadLayer and Load's size check expect for these flags.
void WriteLayer(std::string& out, const NetLayer& layer, bool use_bias, bool dm, bool dbd) {
  const size_t n = static_cast<size_t>(layer.outputs) * layer.inputs;
  WriteFloats(out, layer.weights);
  if (use_bias) WriteFloats(out, layer.bias);
  const std::vector<float> zero(n, 0.0F);
  for (int i = 0; i < (dm ? 5 : 0); ++i)
    WriteFloats(out, i < static_cast<int>(layer.decoupled_momentum.size()) ? layer.decoupled_momentum[i] : zero);
  for (int i = 0; i < (dbd ? 4 : 0); ++i)
    WriteFloats(out, i < static_cast<int>(layer.delta_bar_delta.size()) ? layer.delta_bar_delta[i] : zero);
}

}  // namespace

// The constant is 1/pi. For example, 69 inputs gives sqrt(69 x 4 / pi) = 9.37, plus 0.5 is 9.87,
// truncated to a diameter of 9.
int DiscDiameter(int inputs) {
  if (inputs <= 0) return 0;
  return static_cast<int>(std::sqrt(inputs * 4 * 0.3183098861837697) + 0.5);
}

// Row offsets run from -c to D-1-c. For D = 9, r^2 = 20.25 and the half widths are
// 2,3,4,4,4,4,4,3,2, so the row widths 5,7,9,9,9,9,9,7,5 sum to 69.
std::vector<DiscRow> DiscRows(int diameter) {
  std::vector<DiscRow> rows;
  const int c = (diameter - 1) / 2;
  const double r = diameter / 2.0;
  for (int i = 0; i < diameter; ++i) {
    const double d = r * r - static_cast<double>(i - c) * (i - c);
    rows.push_back({i - c, d > 0 ? static_cast<int>(std::sqrt(d)) : 0});
  }
  return rows;
}

int DiscPixels(const std::vector<DiscRow>& rows) {
  int n = 0;
  for (const DiscRow& r : rows) n += 2 * r.half + 1;
  return n;
}

const TransferInfo& TransferOf(TransferFunction f) { return kTransfers[static_cast<int>(f)]; }

// Each branch maps onto the range listed in kTransfers. Any value outside the enum falls to the
// sigmoid.
float Transfer(TransferFunction f, float x) {
  switch (f) {
    case TransferFunction::kTangHyp:
      return 0.9F * std::tanh(x);
    case TransferFunction::kDsp:
      return -0.5F + 1.0F / (1.0F + std::exp(-x));
    case TransferFunction::kSigmoidal:
    default:
      return 0.1F + 0.8F / (1.0F + std::exp(-x));
  }
}

// Takes the output y rather than x. For example, a sigmoid y of 0.5 gives s = 0.5 and a slope of
// 0.8 x 0.25 = 0.2, and a TangHyp y of 0 gives 0.9.
float TransferSlope(TransferFunction f, float y) {
  switch (f) {
    case TransferFunction::kTangHyp: {
      const float t = y / 0.9F;
      return 0.9F * (1.0F - t * t);
    }
    case TransferFunction::kDsp: {
      const float s = y + 0.5F;
      return s * (1.0F - s);
    }
    case TransferFunction::kSigmoidal:
    default: {
      const float s = (y - 0.1F) / 0.8F;
      return 0.8F * s * (1.0F - s);
    }
  }
}

// ---- parameter file -------------------------------------------------------------

int NetParameters::Read(const std::string& path) {
  // Only a missing or unreadable file fails here. Parsing never fails, so bad values show up
  // later, in Load's checks.
  std::string text;
  if (!ReadRegularFile(path, text)) return kNetParametersMissing;
  Parse(text);
  return 0;
}

void NetParameters::Parse(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    // A line longer than kMaxLine is cut, and the rest of it up to the newline is dropped.
    std::string line = text.substr(pos, std::min(end - pos, kMaxLine));
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // Blank lines and lines starting with ';' are skipped.
    if (line.empty() || line[0] == ';') continue;
    // The key ends at the first space or tab. Trailing blanks stay in the value, and a line
    // holding only a key stores an empty value.
    size_t k = 0;
    while (k < line.size() && !IsBlank(line[k])) ++k;
    const std::string key = line.substr(0, k);
    while (k < line.size() && IsBlank(line[k])) ++k;
    Set(key, line.substr(k));
  }
}

// The value is stored under the lower-case key, and `spelling_` keeps the last spelling written so
// ToText can reproduce it. The hidden sizes are parsed with the layer count stored at that moment,
// at most 64 of them. Parsing stops at the first non-number, and a later "#_Hidden_Layers" does
// not re-parse them.
void NetParameters::Set(const std::string& key, const std::string& value) {
  const std::string low = Lower(key);
  values_[low] = value;
  spelling_[low] = key;
  if (low == "#_hidden_neurons") {
    hidden_.clear();
    std::istringstream s(value);
    const int64_t layers = Int("#_Hidden_Layers", 0);
    for (int64_t i = 0; i < layers && i < 64; ++i) {
      int64_t n = 0;
      if (!(s >> n)) break;
      hidden_.push_back(n);
    }
  }
}

bool NetParameters::Has(const std::string& key) const { return values_.count(Lower(key)) != 0; }

std::string NetParameters::Text(const std::string& key) const {
  auto it = values_.find(Lower(key));
  return it == values_.end() ? std::string() : it->second;
}

// strtoll takes only the leading digits. Non-numeric text therefore gives 0, not `fallback`, which
// applies only to a missing key.
int64_t NetParameters::Int(const std::string& key, int64_t fallback) const {
  auto it = values_.find(Lower(key));
  if (it == values_.end()) return fallback;
  return std::strtoll(it->second.c_str(), nullptr, 10);
}

double NetParameters::Real(const std::string& key, double fallback) const {
  auto it = values_.find(Lower(key));
  if (it == values_.end()) return fallback;
  return std::strtod(it->second.c_str(), nullptr);
}

std::string NetParameters::ToText() const {
  std::string out = "; minutia-check net\n";
  // The layer count must precede the hidden sizes.
  if (Has("#_Hidden_Layers")) out += spelling_.at("#_hidden_layers") + " " + Text("#_Hidden_Layers") + "\n";
  // The layer count was already written above, so it is skipped here. The other keys follow in
  // lower-case key order.
  for (const auto& [low, value] : values_) {
    if (low == "#_hidden_layers") continue;
    out += spelling_.at(low) + " " + value + "\n";
  }
  return out;
}

// ---- layers and net ------------------------------------------------------------

void NetLayer::Init(uint16_t out, uint16_t in, bool with_bias, bool dm, bool dbd, std::minstd_rand& rng) {
  outputs = out;
  inputs = in;
  // r x 3.051851e-5 spans 0..1, so weights and bias fall in -0.2..0.2. Weights are drawn before
  // the bias, so a given seed always yields the same net.
  auto draw = [&rng] { return (static_cast<float>(rng() % 32768) * 3.051851e-5F - 0.5F) * 0.4F; };
  weights.resize(static_cast<size_t>(out) * in);
  for (float& w : weights) w = draw();
  bias.assign(out, 0.0F);
  if (with_bias)
    for (float& b : bias) b = draw();
  decoupled_momentum.assign(dm ? 5 : 0, std::vector<float>(weights.size(), 0.0F));
  delta_bar_delta.assign(dbd ? 4 : 0, std::vector<float>(weights.size(), 0.0F));
}

// Output o's weights are contiguous, one row of `inputs` values. Without a bias the sum starts at
// 0 whatever the bias vector holds.
void NetLayer::Forward(const float* in, float* out, TransferFunction f, bool with_bias) const {
  for (int o = 0; o < outputs; ++o) {
    const float* w = &weights[static_cast<size_t>(o) * inputs];
    float sum = with_bias ? bias[o] : 0.0F;
    for (int i = 0; i < inputs; ++i) sum += w[i] * in[i];
    out[o] = Transfer(f, sum);
  }
}

// Gives 6001 unless the count is exactly a disc's pixel count. For example, 70 inputs gives D = 9,
// but that disc has 69 pixels, so 70 fails.
int NeuralNet::Shape(int inputs) {
  diameter_ = DiscDiameter(inputs);
  disc_ = DiscRows(diameter_);
  return DiscPixels(disc_) == inputs ? 0 : kNetNotBuilt;
}

int NeuralNet::Load(const std::string& base_name) {
  const std::string sym = base_name + ".sym";
  NetParameters p;
  if (p.Read(sym) != 0) return kNetParametersMissing;
  const int64_t in = p.Int("#_Input_Neurons"), out = p.Int("#_Output_Neurons");
  const int64_t layers = p.Int("#_Hidden_Layers");
  // Only one hidden layer with five outputs is accepted.
  if (layers != 1 || p.hidden_neurons().size() != 1 || out != kNetOutputs) return kNetNotBuilt;
  const int64_t hidden = p.hidden_neurons()[0];
  // The bound of 65535 matches the layers' uint16_t sizes.
  if (in <= 0 || in > 65535 || hidden <= 0 || hidden > 65535) return kNetNotBuilt;
  if (Shape(static_cast<int>(in)) != 0) return kNetNotBuilt;

  const std::string fn = p.Text("Function");
  const std::string low = Lower(fn);
  // The function is matched by name, case-insensitively, or by its digit.
  if (low == "sigmoidal" || low == "0") {
    function = TransferFunction::kSigmoidal;
  } else if (low == "tanghyp" || low == "1") {
    function = TransferFunction::kTangHyp;
  } else if (low == "dsp" || low == "2") {
    function = TransferFunction::kDsp;
  } else {
    return kNetNotBuilt;
  }

  std::filesystem::path data = p.Text("Data_File");
  if (data.empty()) return kNetWeightsMissing;
  // A relative name is taken beside the .sym file, as Save writes it.
  if (data.is_relative()) data = std::filesystem::path(sym).parent_path() / data;
  File f(OpenRegularFile(data.string()));
  if (!f) return kNetWeightsMissing;
  use_bias = p.Int("Use_Bias") != 0;
  momentum = p.Real("Momentum");
  delta_bar_delta = p.Int("Delta-Bar-Delta") != 0;
  decoupled_momentum = p.Int("Decoupled_Momentum") != 0;
  // A parameter file can ask for gigabytes: compare with the file's real
  // size before anything is allocated.
  const uint64_t arrays = 1 + (decoupled_momentum ? 5 : 0) + (delta_bar_delta ? 4 : 0);
  // For example, 69 inputs, 10 hidden units, a bias and no training arrays gives 690 + 50 + 15 =
  // 755 floats, or 3020 bytes.
  const uint64_t floats = arrays * (static_cast<uint64_t>(in) * hidden + static_cast<uint64_t>(hidden) * kNetOutputs) +
                          (use_bias ? static_cast<uint64_t>(hidden) + kNetOutputs : 0);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(data, ec);
  // A size that cannot be read, or a file shorter than needed, gives 6001. Bytes past the needed
  // length are ignored.
  if (ec || size < floats * 4) return kNetNotBuilt;
  first.outputs = static_cast<uint16_t>(hidden);
  first.inputs = static_cast<uint16_t>(in);
  second.outputs = kNetOutputs;
  second.inputs = static_cast<uint16_t>(hidden);
  second.predecessor = &first;
  if (!ReadLayer(f.get(), first, use_bias, decoupled_momentum, delta_bar_delta) ||
      !ReadLayer(f.get(), second, use_bias, decoupled_momentum, delta_bar_delta))
    return kNetNotBuilt;
  // `parameters` is replaced only after both layers have been read.
  parameters = std::move(p);
  return 0;
}

// The current decoupled_momentum and delta_bar_delta flags decide whether training arrays are
// created. A seed of 0 is used as 1.
void NeuralNet::Create(int inputs, int hidden, TransferFunction f, bool bias, uint32_t seed) {
  Shape(inputs);
  function = f;
  use_bias = bias;
  std::minstd_rand rng(seed == 0 ? 1 : seed);
  first.Init(static_cast<uint16_t>(hidden), static_cast<uint16_t>(inputs), bias, decoupled_momentum,
             delta_bar_delta, rng);
  second.Init(kNetOutputs, static_cast<uint16_t>(hidden), bias, decoupled_momentum, delta_bar_delta, rng);
  second.predecessor = &first;
  parameters.Set("System-name", "minutia-check");
  parameters.Set("#_Hidden_Layers", "1");
  parameters.Set("#_Input_Neurons", std::to_string(inputs));
  parameters.Set("#_Hidden_Neurons", std::to_string(hidden));
  parameters.Set("#_Output_Neurons", std::to_string(kNetOutputs));
  parameters.Set("Use_Bias", bias ? "1" : "0");
  parameters.Set("Function", TransferOf(f).name);
}

// The weight file goes beside `base_name` and is named relatively in the .sym, which matches how
// Load resolves it. The result is false if either stream failed.
bool NeuralNet::Save(const std::string& base_name) const {
  NetParameters p = parameters;
  const std::string data = std::filesystem::path(base_name).filename().string() + ".dat";
  p.Set("#_Hidden_Layers", "1");
  p.Set("#_Input_Neurons", std::to_string(first.inputs));
  p.Set("#_Hidden_Neurons", std::to_string(first.outputs));
  p.Set("#_Output_Neurons", std::to_string(second.outputs));
  p.Set("Use_Bias", use_bias ? "1" : "0");
  p.Set("Function", TransferOf(function).name);
  p.Set("Decoupled_Momentum", decoupled_momentum ? "1" : "0");
  p.Set("Delta-Bar-Delta", delta_bar_delta ? "1" : "0");
  p.Set("Data_File", data);
  std::string bytes;
  WriteLayer(bytes, first, use_bias, decoupled_momentum, delta_bar_delta);
  WriteLayer(bytes, second, use_bias, decoupled_momentum, delta_bar_delta);
  const std::string dat_path = (std::filesystem::path(base_name).parent_path() / data).string();
  std::ofstream d(dat_path, std::ios::binary | std::ios::trunc);
  d.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream s(base_name + ".sym", std::ios::binary | std::ios::trunc);
  s << p.ToText();
  return static_cast<bool>(d) && static_cast<bool>(s);
}

// Allocates the hidden buffer on every call. The three-argument form lets a caller reuse the
// buffer and read the hidden outputs.
void NeuralNet::Evaluate(const float* in, float* out) const {
  std::vector<float> hidden(first.outputs);
  Evaluate(in, out, hidden.data());
}

// `hidden` must hold first.outputs floats.
void NeuralNet::Evaluate(const float* in, float* out, float* hidden) const {
  first.Forward(in, hidden, function, use_bias);
  second.Forward(hidden, out, function, use_bias);
}

}  // namespace brel
