/*
 * Trains a two-layer brel::NeuralNet in place by per-sample gradient descent with momentum.
 * Forward fills the mutable hidden and output buffers, which Error, Classify and Gradients then
 * read, so each call overwrites the last one's activations. Step takes the error, backpropagates
 * gradients and moves weights and biases through velocity buffers. Train reshuffles the sample
 * order each epoch with a seeded generator and averages the errors Step returns.
 */
#include "tools/minutia_net_train/backprop.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>

namespace minutia_net_train {

using brel::NeuralNet;
using brel::Transfer;
using brel::TransferOf;
using brel::TransferSlope;

// Velocities start at zero and take their sizes from the layers here, because apply walks each
// velocity by its weight vector's length.
Backprop::Backprop(NeuralNet& net) : net_(net) {
  hidden_.assign(net.first.outputs, 0.0F);
  out_.assign(net.second.outputs, 0.0F);
  v1_.assign(net.first.weights.size(), 0.0F);
  vb1_.assign(net.first.outputs, 0.0F);
  v2_.assign(net.second.weights.size(), 0.0F);
  vb2_.assign(net.second.outputs, 0.0F);
}

void Backprop::Forward(const float* in) const { net_.Evaluate(in, out_.data(), hidden_.data()); }

float Backprop::Error(const Sample& s) const {
  Forward(s.inputs.data());
  const brel::TransferInfo& tf = TransferOf(net_.function);
  float e = 0.0F;
  for (size_t k = 0; k < out_.size(); ++k) {
    // The output matching the label aims at the transfer's upper bound and every other output at
    // its lower bound.
    const float t = static_cast<int>(k) == s.label ? tf.upper : tf.lower;
    e += 0.5F * (out_[k] - t) * (out_[k] - t);
  }
  return e;
}

int Backprop::Classify(const std::vector<float>& inputs) const {
  Forward(inputs.data());
  return static_cast<int>(std::max_element(out_.begin(), out_.end()) - out_.begin());
}

void Backprop::Gradients(const Sample& s, std::vector<float>& g1, std::vector<float>& gb1, std::vector<float>& g2,
                         std::vector<float>& gb2) {
  Forward(s.inputs.data());
  const brel::TransferInfo& tf = TransferOf(net_.function);
  const int H = net_.first.outputs, I = net_.first.inputs, O = net_.second.outputs;
  std::vector<float> d_out(O), d_hidden(H, 0.0F);
  for (int k = 0; k < O; ++k) {
    const float t = k == s.label ? tf.upper : tf.lower;
    // TransferSlope receives the activated output value, not the pre-activation sum.
    d_out[k] = (out_[k] - t) * TransferSlope(net_.function, out_[k]);
  }
  g2.assign(static_cast<size_t>(O) * H, 0.0F);
  gb2.assign(O, 0.0F);
  for (int k = 0; k < O; ++k) {
    for (int h = 0; h < H; ++h) {
      g2[k * H + h] = d_out[k] * hidden_[h];
      // Hidden deltas use the second-layer weights before this step's update, stored row-major as
      // k*H+h.
      d_hidden[h] += d_out[k] * net_.second.weights[k * H + h];
    }
    gb2[k] = net_.use_bias ? d_out[k] : 0.0F;
  }
  g1.assign(static_cast<size_t>(H) * I, 0.0F);
  gb1.assign(H, 0.0F);
  for (int h = 0; h < H; ++h) {
    const float d = d_hidden[h] * TransferSlope(net_.function, hidden_[h]);
    for (int i = 0; i < I; ++i) g1[static_cast<size_t>(h) * I + i] = d * s.inputs[i];
    gb1[h] = net_.use_bias ? d : 0.0F;
  }
}

float Backprop::Step(const Sample& s, float lr, float momentum) {
  const float e = Error(s);
  std::vector<float> g1, gb1, g2, gb2;
  Gradients(s, g1, gb1, g2, gb2);
  auto apply = [&](std::vector<float>& w, std::vector<float>& v, const std::vector<float>& g) {
    for (size_t i = 0; i < w.size(); ++i) {
      // With momentum 0.5, lr 0.02, old velocity 0.1 and gradient 1, the new velocity is
      // 0.05-0.02=0.03.
      v[i] = momentum * v[i] - lr * g[i];
      w[i] += v[i];
    }
  };
  apply(net_.first.weights, v1_, g1);
  apply(net_.second.weights, v2_, g2);
  if (net_.use_bias) {
    apply(net_.first.bias, vb1_, gb1);
    apply(net_.second.bias, vb2_, gb2);
  }
  return e;
}

float Backprop::Train(const std::vector<Sample>& set, const TrainSettings& settings, bool verbose) {
  std::mt19937 rng(settings.seed);
  std::vector<size_t> order(set.size());
  std::iota(order.begin(), order.end(), 0);
  float mean = 0.0F;
  for (int epoch = 0; epoch < settings.epochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), rng);
    double sum = 0.0;
    // The summed error is each sample's error before its own update.
    for (size_t i : order) sum += Step(set[i], settings.learning_rate, settings.momentum);
    // An empty set gives a mean of 0 instead of dividing by zero.
    mean = set.empty() ? 0.0F : static_cast<float>(sum / static_cast<double>(set.size()));
    if (verbose) std::printf("epoch %d: mean error %.5f\n", epoch + 1, mean);
  }
  return mean;
}

}  // namespace minutia_net_train
