/*
 * Tests the neural net used to check minutiae: the disc that supplies a net's inputs, the transfer
 * functions, saving and loading weights and parameter text, the error codes a load returns, and
 * the minutia check run with a hand-set net. The fixture gives each test an empty temporary
 * directory of its own and deletes it afterwards.
 */
#include "brel/extraction/neural_net.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "brel/extraction/neural_minutia_check.h"

namespace brel {
namespace {

namespace fs = std::filesystem;

class NeuralNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named after the current test so tests never share files, and remove_all
    // first clears whatever an interrupted run left behind.
    dir_ = fs::temp_directory_path() /
           ("brel_nn_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Returns a base path with no extension; Save and Load add ".sym" for the parameter text and
  // ".dat" for the weights.
  std::string Base(const std::string& name) const { return (dir_ / name).string(); }
  void WriteText(const std::string& file, const std::string& text) const {
    // Binary mode writes "\n" unchanged, so the edited parameter text keeps exactly the bytes
    // given.
    std::ofstream(dir_ / file, std::ios::binary) << text;
  }
  fs::path dir_;
};

TEST(NeuralDiscTest, DiscShape) {
  // A disc of diameter 11 holds 97 pixels: its top row (dy -5) spans half 2, or 5 pixels, and its
  // middle row (index 5) spans half 5, or 11 pixels.
  EXPECT_EQ(DiscDiameter(97), 11);
  EXPECT_EQ(DiscPixels(DiscRows(11)), 97);
  const std::vector<DiscRow> rows = DiscRows(11);
  EXPECT_EQ(rows.front().dy, -5);
  EXPECT_EQ(rows.front().half, 2);
  EXPECT_EQ(rows[5].half, 5);
  // Diameter to rows to pixel count and back must give the same diameter for every diameter from 3
  // to 25.
  for (int d = 3; d <= 25; ++d) EXPECT_EQ(DiscDiameter(DiscPixels(DiscRows(d))), d) << d;
}

TEST(NeuralDiscTest, TransferFunctionsStayInTheirBounds) {
  for (auto f : {TransferFunction::kSigmoidal, TransferFunction::kTangHyp, TransferFunction::kDsp}) {
    const TransferInfo& info = TransferOf(f);
    // At plus or minus 50 each function has reached its bound, and at 0 it sits halfway between
    // the bounds.
    EXPECT_NEAR(Transfer(f, -50.0F), info.lower, 1e-4);
    EXPECT_NEAR(Transfer(f, 50.0F), info.upper, 1e-4);
    EXPECT_NEAR(Transfer(f, 0.0F), (info.lower + info.upper) / 2, 1e-6);
    // the slope through the output matches a difference quotient
    const float x = 0.3F, e = 1e-3F;
    // TransferSlope takes the function's output, not its input, and is compared with a central
    // difference of width 2e-3 around 0.3.
    EXPECT_NEAR(TransferSlope(f, Transfer(f, x)), (Transfer(f, x + e) - Transfer(f, x - e)) / (2 * e), 1e-3);
  }
  EXPECT_STREQ(TransferOf(TransferFunction::kTangHyp).name, "TangHyp");
}

// Every mix of bias, decoupled momentum, delta-bar-delta and function
// survives a save and a load unchanged.
TEST_F(NeuralNetTest, SavedNetsLoadBackForEveryFlagMix) {
  // i numbers both the file and the seed across the 2 x 2 x 2 x 3 = 24 combinations.
  int i = 0;
  for (int bias = 0; bias < 2; ++bias) {
    for (int dm = 0; dm < 2; ++dm) {
      for (int dbd = 0; dbd < 2; ++dbd) {
        for (auto f : {TransferFunction::kSigmoidal, TransferFunction::kTangHyp, TransferFunction::kDsp}) {
          NeuralNet net;
          net.decoupled_momentum = dm != 0;
          net.delta_bar_delta = dbd != 0;
          // The two flags are set before Create, and the test writes the decoupled_momentum and
          // delta_bar_delta arrays only when the matching flag is on.
          net.Create(97, 7, f, bias != 0, 100 + i);
          if (dm) net.first.decoupled_momentum[4][3] = 1.5F;
          if (dbd) net.second.delta_bar_delta[3][2] = -2.5F;
          const std::string base = Base("net" + std::to_string(i++));
          ASSERT_TRUE(net.Save(base));
          NeuralNet back;
          ASSERT_EQ(back.Load(base), 0) << base;
          EXPECT_EQ(back.first.weights, net.first.weights);
          EXPECT_EQ(back.second.weights, net.second.weights);
          EXPECT_EQ(back.use_bias, bias != 0);
          EXPECT_EQ(back.function, f);
          if (bias) { EXPECT_EQ(back.second.bias, net.second.bias); }
          if (dm) { EXPECT_EQ(back.first.decoupled_momentum[4][3], 1.5F); }
          if (dbd) { EXPECT_EQ(back.second.delta_bar_delta[3][2], -2.5F); }
          // Four bytes per float. A 97-7-5 net has 97*7 + 7*5 = 714 weights; decoupled momentum
          // adds 5 copies and delta-bar-delta adds 4, and bias adds 7 + 5 values. With every flag
          // on that gives 714*10 + 12 = 7152 floats, or 28608 bytes.
          const size_t size = 4 * ((97 * 7 + 7 * 5) * (1 + 5 * dm + 4 * dbd) + bias * (7 + 5));
          EXPECT_EQ(fs::file_size(base + ".dat"), size);
          // Both nets must give bit-identical outputs for the same input.
          std::vector<float> in(97, 0.5F), a(5), b(5);
          net.Evaluate(in.data(), a.data());
          back.Evaluate(in.data(), b.data());
          EXPECT_EQ(a, b);
        }
      }
    }
  }
}

TEST_F(NeuralNetTest, WeightsAreLittleEndianFloats) {
  NeuralNet net;
  net.Create(97, 1, TransferFunction::kSigmoidal, false, 1);
  net.first.weights[0] = 1.0F;  // 0x3f800000
  ASSERT_TRUE(net.Save(Base("le")));
  std::ifstream in(Base("le") + ".dat", std::ios::binary);
  unsigned char b[4];
  in.read(reinterpret_cast<char*>(b), 4);
  // The lowest byte comes first, so 0x3f800000 is stored as 00 00 80 3f.
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 0x80);
  EXPECT_EQ(b[3], 0x3f);
}

TEST_F(NeuralNetTest, ParameterTextRules) {
  // The text mixes a ';' comment line, CRLF line ends, blank lines, keys in different letter case,
  // a tab after a key, a value with inner spaces, a key with no value and a 10050-character line.
  NetParameters p;
  p.Parse(
      "; comment\r\n\r\n"
      "system-NAME\t  Net A b\r\n"
      "#_hidden_layers 1\n"
      "#_Hidden_Neurons 12 99\n"
      "Momentum 0.25\n"
      "Use_Bias 1\n"
      "Lonely\n" +
      std::string(10050, 'x') + "\n");
  EXPECT_EQ(p.Text("System-name"), "Net A b");
  // Only the first number, 12, is kept from "12 99".
  EXPECT_EQ(p.hidden_neurons(), std::vector<int64_t>{12});
  EXPECT_DOUBLE_EQ(p.Real("MOMENTUM"), 0.25);
  EXPECT_EQ(p.Int("use_bias"), 1);
  EXPECT_TRUE(p.Has("Lonely"));
  EXPECT_EQ(p.Text("Lonely"), "");
  EXPECT_EQ(p.Text(std::string(10000, 'x')), "");  // cut at 10000 characters
  NetParameters q;
  // The text ToText writes must parse back to the same values.
  q.Parse(p.ToText());
  EXPECT_EQ(q.hidden_neurons(), std::vector<int64_t>{12});
  EXPECT_EQ(q.Text("system-name"), "Net A b");
}

TEST_F(NeuralNetTest, LoadFailures) {
  NeuralNet good;
  good.Create(97, 4, TransferFunction::kSigmoidal, true, 3);
  ASSERT_TRUE(good.Save(Base("good")));
  // The .sym text Save wrote; each case below changes one entry of it.
  const std::string sym = [&] {
    std::ifstream in(Base("good") + ".sym");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = sym;
    // Each `from` must occur in the text, because replace at npos would throw.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // One byte short of the 97-4-5 biased net's 97*4 + 4 + 4*5 + 5 = 417 floats, that is 1667 of
  // 1668 bytes.
  WriteText("short.dat", std::string(4 * (97 * 4 + 4 + 4 * 5 + 5) - 1, '\0'));
  struct Case {
    std::string name, text;
    int want;
  };
  // Changed layer sizes, moving the layer count to the end, an unknown function name and short
  // weights all give kNetNotBuilt. A missing data file gives kNetWeightsMissing, and a function
  // given by index loads.
  const std::vector<Case> cases = {
      {"inputs", with("#_Input_Neurons 97", "#_Input_Neurons 100"), kNetNotBuilt},
      {"outputs", with("#_Output_Neurons 5", "#_Output_Neurons 4"), kNetNotBuilt},
      {"layers", with("#_Hidden_Layers 1", "#_Hidden_Layers 2"), kNetNotBuilt},
      {"order", with("#_Hidden_Layers 1\n", "") + "#_Hidden_Layers 1\n", kNetNotBuilt},
      {"function", with("Function Sigmoidal", "Function Gauss"), kNetNotBuilt},
      {"nodata", with("Data_File good.dat", "Data_File none.dat"), kNetWeightsMissing},
      {"short", with("Data_File good.dat", "Data_File short.dat"), kNetNotBuilt},
      {"byindex", with("Function Sigmoidal", "Function 1"), 0},
  };
  for (const Case& c : cases) {
    WriteText(c.name + ".sym", c.text);
    NeuralNet net;
    EXPECT_EQ(net.Load(Base(c.name)), c.want) << c.name;
  }
  NeuralNet net;
  // A base path with no .sym file gives kNetParametersMissing.
  EXPECT_EQ(net.Load(Base("absent")), kNetParametersMissing);
  std::vector<NetMinutia> out;
  NetCheckSettings settings;
  settings.base_name = Base("absent");
  // The check returns the same load codes even with an empty image and no candidates.
  EXPECT_EQ(CheckMinutiaeWithNet(NetImage{}, {}, out, settings), kNetParametersMissing);
  settings.base_name = Base("nodata");
  EXPECT_EQ(CheckMinutiaeWithNet(NetImage{}, {}, out, settings), kNetWeightsMissing);
  settings.base_name = Base("short");
  EXPECT_EQ(CheckMinutiaeWithNet(NetImage{}, {}, out, settings), kNetNotBuilt);
}

// The net the training tool committed reads back with the check's shape.
TEST(NeuralNetFilesTest, CommittedTrainedNetLoads) {
  NeuralNet net;
  ASSERT_EQ(net.Load(std::string(KZV_TEST_SOURCE_ROOT) + "/tools/minutia_net_train/net/minutia_net"), 0);
  // The input count equals the number of pixels in the disc of the net's own diameter.
  EXPECT_EQ(net.inputs(), DiscPixels(DiscRows(net.diameter())));
  EXPECT_EQ(net.second.outputs, kNetOutputs);
  NetCheckSettings s;
  auto check = MakeMinutiaNetCheck(std::make_shared<NeuralNet>(net), s);
  NetPatchView view(net, s);
  EXPECT_EQ(view.Prepare(), 0);
  EXPECT_LT(view.margin(), 20);
}

// A hand-set net that answers "ending along the patch direction" (class 1)
// when the disc is brighter on its left and "bifurcation along" (class 4)
// when brighter on its right: the candidate's angle turns the patch, so the
// bright side of the picture and the angle decide the class.
std::shared_ptr<NeuralNet> SideNet() {
  // One hidden neuron. Its weights walk the disc row by row, from left to right within each row,
  // and are the sign of u: -1 left of the centre column, 0 on it, +1 right of it. So the neuron
  // sees the right sum minus the left sum.
  auto net = std::make_shared<NeuralNet>();
  net->Create(97, 1, TransferFunction::kSigmoidal, true, 1);
  size_t i = 0;
  for (const DiscRow& row : net->disc())
    for (int u = -row.half; u <= row.half; ++u) net->first.weights[i++] = static_cast<float>((u > 0) - (u < 0));
  net->first.bias[0] = 0.0F;
  // With hidden output h, class 1 receives 10 - 20h and class 4 receives 20h - 10, while the other
  // classes stay at -10. An h near 0 selects class 1, an h near 1 selects class 4, and at h = 0.5
  // both are 0.
  const float w[5] = {0, -20, 0, 0, 20}, b[5] = {-10, 10, -10, -10, -10};
  for (int k = 0; k < 5; ++k) {
    net->second.weights[k] = w[k];
    net->second.bias[k] = b[k];
  }
  return net;
}

GrayImage HalfBright(char side) {
  // A 64 x 64 8-bit image at grey 50, with one half at 200: 'R' the right half, 'L' the left, 'B'
  // the lower rows (y >= 32) and any other letter the upper rows.
  GrayImage img(64, 64, 8, 50);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool bright = side == 'R' ? x >= 32 : side == 'L' ? x < 32 : side == 'B' ? y >= 32 : y < 32;
      if (bright) img.at(x, y) = 200;
    }
  return img;
}

TEST(NeuralCheckTest, HandSetNetGivesTheKnownClass) {
  NetCheckSettings s;
  s.orientation_flag = 0;
  s.grid_size = 5;
  auto check = MakeMinutiaNetCheck(SideNet(), s);
  struct Case {
    char side;
    int angle;
    int type;
    int out_angle;
  };
  // Angle 90 turns the patch so that the picture's lower side lies on the
  // patch's right; 180 folds to 0; -120 folds to 60, which turns half round
  // for class 0 / 3 (not used by this net).
  for (const Case& c : {Case{'R', 0, 1, 0}, Case{'L', 0, 0, 0}, Case{'R', 180, 1, 0}, Case{'B', 90, 1, 90},
                        Case{'T', 90, 0, 90}, Case{'B', -90, 0, -90}}) {
    GrayImage img = HalfBright(c.side);
    NetImage ni{img.pixels(), img.height(), img.width(), {}};
    std::vector<NetMinutia> out;
    // The candidate sits on the middle of the image, where the bright and dark halves meet.
    ASSERT_EQ(check->Check(ni, {NetMinutia{32, 32, c.angle, 7, 80, 0, 0}}, out), 0);
    ASSERT_EQ(out.size(), 1u) << c.side << c.angle;
    EXPECT_EQ(out[0].type, c.type) << c.side << c.angle;
    EXPECT_EQ(out[0].angle, c.out_angle) << c.side << c.angle;
    // The fourth field passes through the check unchanged.
    EXPECT_EQ(out[0].fourth, 7);
    EXPECT_GT(out[0].score, 300);  // nine neighbours close to 0.9 - 0.5
    // The kept point may move from the candidate by up to 4 pixels in city-block distance.
    EXPECT_LE(std::abs(out[0].x - 32) + std::abs(out[0].y - 32), 4);
  }
}

TEST(NeuralCheckTest, CandidatesTheNetCannotSeeAreDropped) {
  NetCheckSettings s;
  s.orientation_flag = 0;
  auto check = MakeMinutiaNetCheck(SideNet(), s);
  GrayImage img = HalfBright('R');
  NetImage ni{img.pixels(), img.height(), img.width(), {}};
  std::vector<NetMinutia> out;
  // near the frame, on the flat part (no contrast), and a second candidate
  // within 5 pixels of a kept one
  ASSERT_EQ(check->Check(ni, {{3, 32, 0, 0, 0, 0, 0}, {10, 20, 0, 0, 0, 0, 0}, {32, 32, 0, 0, 0, 0, 0},
                              {34, 30, 0, 0, 0, 0, 0}, {32, 60, 0, 0, 0, 0, 0}},
                         out),
            0);
  // Of the five candidates only (32, 32) is kept.
  EXPECT_EQ(out.size(), 1u);
  s.grey_limit_flag = 1;  // 200 lies above the upper limit: silent
  s.grey_upper = 150;
  auto limited = MakeMinutiaNetCheck(SideNet(), s);
  // Check replaces the contents of out, since out still holds one entry from the call above.
  ASSERT_EQ(limited->Check(ni, {{32, 32, 0, 0, 0, 0, 0}}, out), 0);
  EXPECT_TRUE(out.empty());
  s.grid_size = 4;  // even grids are refused
  auto even = MakeMinutiaNetCheck(SideNet(), s);
  // With an even grid the check fails before looking at any candidate.
  EXPECT_EQ(even->Check(ni, {}, out), kNetNotBuilt);
}

TEST(NeuralCheckTest, CombinedClassesAverageAndMarkTheType) {
  auto net = SideNet();
  // With zero second-layer weights only the biases count, so classes 1 and 4 both output
  // sigmoid(10), close to 1.
  net->second.weights.assign(5, 0.0F);
  net->second.bias = {-10, 10, -10, -10, 10};  // classes 1 and 4 both sure
  NetCheckSettings s;
  s.orientation_flag = 0;
  s.combine_flag = 1;
  auto check = MakeMinutiaNetCheck(net, s);
  GrayImage img = HalfBright('R');
  NetImage ni{img.pixels(), img.height(), img.width(), {}};
  std::vector<NetMinutia> out;
  ASSERT_EQ(check->Check(ni, {{32, 32, 0, 0, 0, 0, 0}}, out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, 2);
  EXPECT_NEAR(out[0].score, 360, 2);  // (sum1 + sum4) x 50, each 9 x 0.4
}

TEST(NeuralCheckTest, MinutiaListRoundTrip) {
  MinutiaList list;
  MinutiaRecord m;
  // The records differ only in the last value, 1 against 5, and NetCandidates takes one of them.
  m.Set(32, 32, 0, 6, 80, 1);
  list.Append(m);
  m.Set(32, 32, 0, 6, 80, 5);  // companion entry: not a candidate
  list.Append(m);
  EXPECT_EQ(NetCandidates(list).size(), 1u);
  NetCheckSettings s;
  s.orientation_flag = 0;
  auto check = MakeMinutiaNetCheck(SideNet(), s);
  GrayImage img = HalfBright('L');
  // CheckList rewrites the list in place: the companion entry is gone, and the left-bright picture
  // gives type 0 with quality 100.
  ASSERT_EQ(check->CheckList(img, list), 0);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.entries()[0].Typ, 0);
  EXPECT_EQ(list.entries()[0].Quality, 100);
}

}  // namespace
}  // namespace brel
