// The device status window: the scale's weight or the separation sensor's
// two values, the fingerprint reader's state, and one light for each of the
// six outputs and five inputs of the I/O device. The supervision step asks
// it to refresh every 200 ms; nothing in it can be changed.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>

class CFrameHost;
class CKZVDoc;
class QGroupBox;
class QLabel;

// A light: two pictures at one place, exactly one of them shown.
struct CStatusLight {
  QLabel* on = nullptr;
  QLabel* off = nullptr;
  void Show(bool lit);
  bool lit() const;
};

class CStatusView : public QWidget {
  Q_OBJECT
 public:
  CStatusView(CFrameHost& app, CKZVDoc& doc, QWidget* parent = nullptr);
  ~CStatusView() override;

  // The supervision step's refresh.
  void OnUpdate();

  bool first_refresh() const { return first_refresh_; }
  const CStatusLight& output_light(int row) const { return outputs_[static_cast<size_t>(row)]; }
  const CStatusLight& input_light(int row) const { return inputs_[static_cast<size_t>(row)]; }
  const CStatusLight& reader_light() const { return reader_light_; }
  // The note beside output `row` while its switching is not confirmed;
  // empty otherwise.
  QString output_note(int row) const;
  // The note beside the inputs while the I/O device does not answer and
  // they show what it last reported; empty otherwise.
  QString inputs_note() const;

 private:
  // Grows the window when a text came longer than it opened for.
  void GrowToFit();
  void OnInitialUpdate(CKZVDoc& doc);
  QGroupBox* BuildWeightGroup();
  QGroupBox* BuildReaderGroup();
  QGroupBox* BuildIoGroup();
  void Relabel();
  void ShowOutput(size_t row, bool on, bool unconfirmed);
  void ShowInputsCurrent(bool current);

  CFrameHost& app_;
  QGroupBox* weight_group_ = nullptr;
  QLabel* weight_label_ = nullptr;
  QLabel* weight_ = nullptr;
  QLabel* weight_unit_ = nullptr;
  QLabel* value1_label_ = nullptr;
  QLabel* value1_ = nullptr;
  QLabel* value2_label_ = nullptr;
  QLabel* value2_ = nullptr;
  QGroupBox* reader_group_ = nullptr;
  QLabel* state_label_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* level_label_ = nullptr;
  QLabel* level_ = nullptr;
  QLabel* module_label_ = nullptr;  // the reader module's description
  QLabel* module_ = nullptr;
  CStatusLight reader_light_;
  std::array<CStatusLight, 6> outputs_;
  std::array<QLabel*, 6> unconfirmed_{};
  std::array<CStatusLight, 5> inputs_;
  QLabel* inputs_not_current_ = nullptr;
  bool first_refresh_ = true;
};
