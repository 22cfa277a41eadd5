/*
 * Tests the Backprop trainer on a brel::NeuralNet. The first test checks its analytic gradients
 * for each transfer function against central difference quotients of Error. The second trains on
 * synthetic separable data, requires nearly every sample to be classified right, and requires a
 * repeated run to give exactly the same weights. The gradient check edits the net's weights
 * directly and then calls bp.Error, so it depends on Backprop reading the same net it was built
 * on.
 */
#include "tools/minutia_net_train/backprop.h"

#include <gtest/gtest.h>

#include <random>

namespace minutia_net_train {
namespace {

// The analytic gradients agree with difference quotients of the error for
// every transfer function.
TEST(BackpropTest, GradientsMatchDifferenceQuotients) {
  for (auto f : {brel::TransferFunction::kSigmoidal, brel::TransferFunction::kTangHyp,
                 brel::TransferFunction::kDsp}) {
    brel::NeuralNet net;
    // Thirteen inputs, matching the thirteen sample inputs built below, and four hidden units.
    net.Create(13, 4, f, true, 9);
    Backprop bp(net);
    Sample s;
    std::mt19937 rng(3);
    for (int i = 0; i < 13; ++i) s.inputs.push_back(std::uniform_real_distribution<float>(-0.5F, 0.9F)(rng));
    s.label = 3;
    std::vector<float> g1, gb1, g2, gb2;
    bp.Gradients(s, g1, gb1, g2, gb2);
    auto check = [&](std::vector<float>& w, const std::vector<float>& g, size_t i) {
      // A central difference with step 1e-2 has an error that grows with the square of the step,
      // which keeps it inside the 2e-4 tolerance.
      const float keep = w[i], e = 1e-2F;
      w[i] = keep + e;
      const float up = bp.Error(s);
      w[i] = keep - e;
      const float down = bp.Error(s);
      // Restores the weight so that later indices and later layers are checked against the
      // unperturbed net.
      w[i] = keep;
      EXPECT_NEAR(g[i], (up - down) / (2 * e), 2e-4) << static_cast<int>(f) << " at " << i;
    };
    for (size_t i : {0u, 7u, 30u, 51u}) check(net.first.weights, g1, i);
    for (size_t i : {0u, 3u}) check(net.first.bias, gb1, i);
    for (size_t i : {0u, 9u, 19u}) check(net.second.weights, g2, i);
    for (size_t i : {2u, 4u}) check(net.second.bias, gb2, i);
  }
}

// Five separable clusters are learnt from a fixed seed, and the run repeats
// bit for bit.
TEST(BackpropTest, LearnsSeparableClassesReproducibly) {
  // Every source of randomness is seeded here (net seed 5, sample rng 1), so two calls must
  // produce identical nets.
  auto run = [] {
    brel::NeuralNet net;
    net.Create(13, 6, brel::TransferFunction::kSigmoidal, true, 5);
    std::mt19937 rng(1);
    std::vector<Sample> set;
    for (int n = 0; n < 400; ++n) {
      Sample s;
      s.label = n % 5;
      for (int i = 0; i < 13; ++i)
        s.inputs.push_back((i % 5 == s.label ? 0.8F : 0.2F) + std::normal_distribution<float>(0, 0.05F)(rng));
      set.push_back(s);
    }
    Backprop bp(net);
    TrainSettings ts;
    ts.epochs = 30;
    ts.learning_rate = 0.1F;
    bp.Train(set, ts, false);
    int right = 0;
    for (const Sample& s : set) right += bp.Classify(s.inputs) == s.label;
    return std::make_pair(right, net.second.weights);
  };
  const auto a = run();
  // At least 390 of 400 samples, which is 97.5 %.
  EXPECT_GE(a.first, 390);
  // Exact float equality of the second layer's weights from a fresh run.
  EXPECT_EQ(run().second, a.second);
}

}  // namespace
}  // namespace minutia_net_train
