// Dialog 130 "Protokoll-Monitor": a service window over one serial device
// bus (mode 1 "Standard-Protokoll", mode 2 "UniIO-Protokoll"; mode 0 sends
// through the DRAV interface). It shows the
// bytes on the line (sent green, received red), the last slave message, the
// online state of every slave, sends a message to a slave by hand and
// records the traffic in a text file.
//
// The bus threads never touch the window: they hand bytes and messages to
// a locked, capped feed and emit a queued signal; the window drains the feed
// on the user-interface thread, where the recording file is written too.
#pragma once

#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/devices/bus/bus_interface.h"
#include "platform/prompter.h"

class CDRAVInterface;
class QButtonGroup;
class QLineEdit;
class QGroupBox;
class QHBoxLayout;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace kzv::monitor {

// What the bus threads leave for the window. Traffic beyond the cap drops
// its oldest bytes, so a window that is not served cannot eat the memory.
class Feed {
 public:
  static constexpr size_t kMaxBytes = 64 * 1024;

  struct Chunk {
    bool sent;
    std::vector<uint8_t> bytes;
  };
  struct Message {
    unsigned address;
    std::string text;
  };

  bool traffic_on() const { return traffic_on_.load(); }
  bool messages_on() const { return messages_on_.load(); }
  void SetRecording(bool on) {
    traffic_on_ = on;
    messages_on_ = on;
  }

  void AddTraffic(const uint8_t* data, size_t length, bool sent);
  void AddMessage(unsigned address, const std::string& text);
  // Takes everything out; `dropped` gets the bytes lost to the cap.
  void Take(std::vector<Chunk>* chunks, std::vector<Message>* messages, size_t* dropped);
  // True when the window has to be told (once until it drains again), so
  // a window that is not served is not buried in posts.
  bool NeedsPost() { return !post_pending_.exchange(true); }
  void Drained() { post_pending_ = false; }

 private:
  std::mutex mu_;
  std::deque<Chunk> chunks_;
  size_t bytes_ = 0;
  size_t dropped_ = 0;
  std::deque<Message> messages_;
  std::atomic<bool> traffic_on_{true};
  std::atomic<bool> messages_on_{true};
  std::atomic<bool> post_pending_{false};
};

}  // namespace kzv::monitor

// Carries the bus's posts to the window as queued signals. Lives on the
// user-interface thread; the bus calls it only under its monitor lock.
class CMonitorRelay : public QObject {
  Q_OBJECT
 signals:
  void posted(unsigned message);
};

class CProtokollMonitorDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kDialogId = 130;
  static constexpr int kStatusTimerMs = 2000;  // timer 21
  // Lines the traffic view keeps, and bytes it holds while paused.
  static constexpr int kMaxViewLines = 2000;
  static constexpr size_t kMaxHeldBytes = 16 * 1024;

  // Asks for the recording file: the parent, the last chosen path. Empty
  // when cancelled.
  using FileChooser = std::function<QString(QWidget* parent, const QString& last_path)>;

  CProtokollMonitorDlg(CBusInterface& bus, int mode, std::shared_ptr<kzv::monitor::Feed> feed, kzv::Prompter& prompter,
                       QWidget* parent = nullptr);
  ~CProtokollMonitorDlg() override;

  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
  // Mode 0 sends through the DRAV interface's telegram layer, with the
  // command field as the telegram's command. Without one it refuses.
  void SetDravInterface(CDRAVInterface* drav) { drav_ = drav; }
  static QString ChooseFileWithDialog(QWidget* parent, const QString& last_path);

  // The control with a dialog id (1000 ... 1032, 2).
  QWidget* Control(int id) const;
  int mode() const { return mode_; }
  bool paused() const { return paused_; }
  bool recording_to_file() const { return file_.isOpen(); }
  size_t held_bytes() const { return held_bytes_; }
  QString TrafficText() const;

  // The range check a field gets when it loses the focus; false (after the
  // warning, with the focus back in the field) when refused.
  bool CheckField(int id);
  // The status list as timer 21 refreshes it.
  void RefreshSlaveStatus();
  // Brings the view, the last message and the file up to date (the bus's
  // posts end here).
  void Drain();
  // Waits for a send by hand to finish (tests, closing).
  void WaitForSend();

 public slots:
  // "Beenden", Escape and the close button end the monitor without
  // checking a field; the fields only serve a send.
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildUi();
  QGroupBox* BuildSendBox();
  QGroupBox* BuildTrafficBox();
  QHBoxLayout* BuildRecordingRow();
  QHBoxLayout* BuildLastMessageRow();
  void ConnectControls();
  void OnSend();
  // The work of a send by hand, on the sender thread: 0 or the bus's
  // refusal; a thrown bus exception's text in `error`.
  int SendOnBus(unsigned address, const std::string& payload, uint32_t command, bool hex, QString* error);
  void OnSendDone(int result, const QString& error);
  void OnModeChanged();
  void OnStartRecording();
  void OnPauseToggle();
  void OnFileRecording();
  void StopFileRecording();
  void ShowChunk(const kzv::monitor::Feed::Chunk& chunk);
  void WriteFileLine(const QString& line);
  void Warn(const std::string& text, QWidget* focus);
  bool ParseMessage(QByteArray* bytes);

  CBusInterface& bus_;
  CDRAVInterface* drav_ = nullptr;
  const int mode_;
  std::shared_ptr<kzv::monitor::Feed> feed_;
  kzv::Prompter& prompter_;
  FileChooser chooser_;

  QLineEdit* slave_ = nullptr;         // 1000
  QLineEdit* message_ = nullptr;       // 1009
  QRadioButton* ascii_ = nullptr;      // 1013
  QRadioButton* hex_ = nullptr;        // 1014
  QPushButton* send_ = nullptr;        // 1002
  QPlainTextEdit* traffic_ = nullptr;  // 1001
  QPushButton* mon_start_ = nullptr;   // 1004
  QPushButton* mon_pause_ = nullptr;   // 1005
  QPushButton* file_start_ = nullptr;  // 1029
  QPushButton* file_stop_ = nullptr;   // 1030
  QLineEdit* last_message_ = nullptr;  // 1006
  QLineEdit* filter_ = nullptr;        // 1007
  QLineEdit* command_ = nullptr;       // 1003
  QLineEdit* last_slave_ = nullptr;    // 1015
  QPushButton* rec_start_ = nullptr;   // 1011
  QPushButton* rec_stop_ = nullptr;    // 1012
  QListWidget* status_ = nullptr;      // 1032
  QPushButton* close_ = nullptr;       // 2

  QTimer status_timer_;
  bool paused_ = false;
  bool validating_ = false;
  bool closing_ = false;
  std::deque<kzv::monitor::Feed::Chunk> held_;
  size_t held_bytes_ = 0;
  size_t held_dropped_ = 0;
  QFile file_;
  QString last_path_;
  std::thread sender_;
  std::atomic<bool> sending_{false};
};

// The monitor as the bus sees it: the feed, the relay and the window.
class CProtokollMonitor : public CBusMonitor {
 public:
  CProtokollMonitor(CBusInterface& bus, int mode, kzv::Prompter& prompter, QWidget* parent);
  ~CProtokollMonitor() override;

  void SetTitle(const std::string& title) override;
  void ShowCentered() override;
  bool IsRunning() const override;
  void AddTraffic(const uint8_t* data, size_t length, bool sent) override;
  void AddSlaveMessage(unsigned address, const std::string& text) override;
  void Post(unsigned message) override;

  CProtokollMonitorDlg* dialog() const { return dialog_.data(); }

 private:
  std::shared_ptr<kzv::monitor::Feed> feed_;
  std::unique_ptr<CMonitorRelay> relay_;
  QPointer<CProtokollMonitorDlg> dialog_;
};

// The factory a bus gets, so its ShowMonitor opens this window.
BusMonitorFactory MakeProtokollMonitorFactory(kzv::Prompter& prompter);
