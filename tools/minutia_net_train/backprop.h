// Plain backpropagation for the minutia net (one hidden layer, five
// outputs): squared error against targets at the transfer function's
// bounds, stochastic gradient steps with momentum, a fixed-seed shuffle.
#ifndef TOOLS_MINUTIA_NET_TRAIN_BACKPROP_H_
#define TOOLS_MINUTIA_NET_TRAIN_BACKPROP_H_

#include <cstdint>
#include <vector>

#include "brel/extraction/neural_net.h"

namespace minutia_net_train {

struct Sample {
  std::vector<float> inputs;
  int label = 2;  // 0..4
};

struct TrainSettings {
  int epochs = 40;
  float learning_rate = 0.02F;
  float momentum = 0.5F;
  uint32_t seed = 26;
};

class Backprop {
 public:
  explicit Backprop(brel::NeuralNet& net);
  // One step on one sample; returns its squared error before the step.
  float Step(const Sample& s, float learning_rate, float momentum);
  // Gradients of the squared error (no step), for checking.
  void Gradients(const Sample& s, std::vector<float>& first, std::vector<float>& first_bias,
                 std::vector<float>& second, std::vector<float>& second_bias);
  // Whole runs over the set, shuffled per epoch; returns the last epoch's mean error.
  float Train(const std::vector<Sample>& set, const TrainSettings& settings, bool verbose);

  float Error(const Sample& s) const;
  int Classify(const std::vector<float>& inputs) const;

 private:
  void Forward(const float* in) const;
  brel::NeuralNet& net_;
  mutable std::vector<float> hidden_, out_;
  std::vector<float> v1_, vb1_, v2_, vb2_;  // momentum terms
};

}  // namespace minutia_net_train

#endif  // TOOLS_MINUTIA_NET_TRAIN_BACKPROP_H_
