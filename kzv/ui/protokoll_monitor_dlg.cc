/*
 * Runs a monitor window for one device bus and the thread-shared feed that supplies it. Bus
 * threads call CProtokollMonitor::AddTraffic, AddSlaveMessage and Post. The first two store bytes
 * and messages in the Feed under its mutex, which caps them. Post emits a queued relay signal at
 * most once until the window drains. Drain runs on the user-interface thread: it takes everything
 * from the feed, writes every line to the open recording file, then shows each chunk in the view
 * or holds it while paused, and updates the last message. Sending by hand is checked on the
 * user-interface thread and run on a worker thread whose result comes back through a queued call.
 */
#include "kzv/ui/protokoll_monitor_dlg.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTextStream>
#include <QThread>
#include <QVBoxLayout>

#include "kzv/base/kzv_app.h"
#include "kzv/base/string_table.h"
#include "kzv/base/text_ids.h"
#include "kzv/devices/bus/drav.h"
#include "kzv/devices/bus/standard_protokoll_format.h"
#include "kzv/devices/bus/uniio_frame.h"
#include "kzv/devices/bus/uniio_protokoll.h"
#include "kzv/devices/bus/vep_exception.h"

namespace kzv::monitor {

// Returns before taking the lock when the length is zero or traffic is off. Otherwise it extends
// the last chunk or starts a new one, then cuts the oldest bytes until the total is back under
// kMaxBytes.
void Feed::AddTraffic(const uint8_t* data, size_t length, bool sent) {
  if (length == 0 || !traffic_on_) return;
  std::lock_guard<std::mutex> guard(mu_);
  // Bytes of one direction in a row make one line of the view.
  if (!chunks_.empty() && chunks_.back().sent == sent) {
    chunks_.back().bytes.insert(chunks_.back().bytes.end(), data, data + length);
  } else {
    chunks_.push_back({sent, std::vector<uint8_t>(data, data + length)});
  }
  bytes_ += length;
  // Example: kMaxBytes is 65536, so a total of 65600 is 64 over. If the front chunk has 10 bytes,
  // all 10 are cut and the chunk is popped; the next pass cuts 54 from the new front chunk. All 64
  // bytes are counted in dropped_.
  while (bytes_ > kMaxBytes && !chunks_.empty()) {
    Chunk& first = chunks_.front();
    const size_t cut = std::min(first.bytes.size(), bytes_ - kMaxBytes);
    first.bytes.erase(first.bytes.begin(), first.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    bytes_ -= cut;
    dropped_ += cut;
    // Popping the emptied chunk lets the next pass cut from the following chunk.
    if (first.bytes.empty()) chunks_.pop_front();
  }
}

// Keeps at most the last 256 messages. Older ones are dropped without being counted in dropped_,
// which counts only traffic bytes.
void Feed::AddMessage(unsigned address, const std::string& text) {
  if (!messages_on_) return;
  std::lock_guard<std::mutex> guard(mu_);
  messages_.push_back({address, text});
  if (messages_.size() > 256) messages_.pop_front();  // the window shows only the last
}

// Empties the feed in one locked step. Chunks are moved out and messages are copied. dropped
// reports the bytes lost since the previous Take, and the byte total restarts at zero because the
// deque is now empty.
void Feed::Take(std::vector<Chunk>* chunks, std::vector<Message>* messages, size_t* dropped) {
  std::lock_guard<std::mutex> guard(mu_);
  chunks->assign(std::make_move_iterator(chunks_.begin()), std::make_move_iterator(chunks_.end()));
  messages->assign(messages_.begin(), messages_.end());
  chunks_.clear();
  messages_.clear();
  *dropped = dropped_;
  dropped_ = 0;
  bytes_ = 0;
}

}  // namespace kzv::monitor

namespace {

using kzv::monitor::Feed;

// Bytes per line in the view and in the file. It also sets the view's minimum width: three
// characters per byte plus four.
constexpr int kBytesPerLine = 16;

// One range check per field: the dialog id of the field, the allowed bounds (inclusive), and the
// text id of the warning, which is formatted with min and max.
struct FieldRange {
  int id;
  int min;
  int max;
  unsigned string_id;
};
// Filter allows -1 because Drain treats -1 as showing messages from every slave.
constexpr FieldRange kRanges[] = {
    {1003, 0, 499, kzv::text_id::kCommandOutOfRange},  // command
    {1007, -1, 15, kzv::text_id::kFilterOutOfRange},   // filter
    {1000, 0, 15, kzv::text_id::kSlaveOutOfRange},     // slave to send to
    {1015, 0, 15, kzv::text_id::kSlaveOutOfRange},     // slave of the last message
};

// Each byte becomes two uppercase hex digits, separated by spaces: {0x0A, 0xFF} gives "0A FF". A
// length of zero gives an empty string.
QString HexLine(const uint8_t* data, size_t length) {
  QString hex;
  for (size_t i = 0; i < length; ++i) {
    if (i > 0) hex += QLatin1Char(' ');
    hex += QStringLiteral("%1").arg(data[i], 2, 16, QLatin1Char('0')).toUpper();
  }
  return hex;
}

// Keeps printable ASCII (0x20 through 0x7E) and turns every other byte into '.': {0x41, 0x0D}
// gives "A.".
QString AsciiOf(const uint8_t* data, size_t length) {
  QString s;
  for (size_t i = 0; i < length; ++i) s += data[i] >= 0x20 && data[i] < 0x7F ? QChar(data[i]) : QChar('.');
  return s;
}

// Uses the system's fixed font when Courier New does not resolve to a fixed-pitch face, so hex
// columns stay aligned.
QFont TrafficFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return font;
}

// The object name "ctl<id>" is how Control(id) finds the button. With autoDefault off, focusing a
// button does not make it the dialog's default, so Enter in a field presses no button.
QPushButton* Button(const QString& text, int id, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QStringLiteral("ctl%1").arg(id));
  b->setAutoDefault(false);
  return b;
}

// Named "ctl<id>" like the buttons, so Control and CheckField can reach the field by its dialog
// id.
QLineEdit* Edit(int id, QWidget* parent, const QString& text = {}) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(QStringLiteral("ctl%1").arg(id));
  return e;
}

}  // namespace

// chooser_ starts as the real file dialog; SetFileChooser can replace it.
CProtokollMonitorDlg::CProtokollMonitorDlg(CBusInterface& bus, int mode, std::shared_ptr<Feed> feed,
                                           kzv::Prompter& prompter, QWidget* parent)
    : QDialog(parent),
      bus_(bus),
      mode_(mode),
      feed_(std::move(feed)),
      prompter_(prompter),
      chooser_(&CProtokollMonitorDlg::ChooseFileWithDialog) {
  setWindowTitle(QStringLiteral("Protokoll-Monitor"));
  setModal(false);
  BuildUi();
  // The status list refreshes every kStatusTimerMs (2000 ms). The direct call fills it at once
  // instead of after the first interval.
  status_timer_.setInterval(kStatusTimerMs);
  connect(&status_timer_, &QTimer::timeout, this, [this] { RefreshSlaveStatus(); });
  status_timer_.start();
  RefreshSlaveStatus();
}

// The sender thread's lambda uses this, so it is joined before the members are destroyed. The
// recording file is closed last.
CProtokollMonitorDlg::~CProtokollMonitorDlg() {
  status_timer_.stop();
  WaitForSend();
  StopFileRecording();
}

// The traffic box gets stretch factor 1, so it takes any extra height. ConnectControls must come
// after all builders because it uses every widget pointer.
void CProtokollMonitorDlg::BuildUi() {
  auto* top = new QVBoxLayout(this);
  top->addWidget(BuildSendBox());
  top->addWidget(BuildTrafficBox(), 1);
  top->addLayout(BuildRecordingRow());
  top->addLayout(BuildLastMessageRow());
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  close_ = Button(QStringLiteral("&Beenden"), 2, this);
  buttons->addWidget(close_);
  top->addLayout(buttons);

  ConnectControls();
}

// ASCII is checked here, before ConnectControls connects toggled, so OnModeChanged does not run
// during construction.
QGroupBox* CProtokollMonitorDlg::BuildSendBox() {
  auto* send_box = new QGroupBox(QStringLiteral("Zu sendende Slave-Meldung"), this);
  auto* send_grid = new QGridLayout(send_box);
  slave_ = Edit(1000, send_box, QStringLiteral("0"));
  message_ = Edit(1009, send_box);
  message_->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 40);
  ascii_ = new QRadioButton(QStringLiteral("Eingabe in ASCII"), send_box);
  ascii_->setObjectName(QStringLiteral("ctl1013"));
  hex_ = new QRadioButton(QStringLiteral("Eingabe in Hex"), send_box);
  hex_->setObjectName(QStringLiteral("ctl1014"));
  ascii_->setChecked(true);
  send_ = Button(QStringLiteral("&Senden"), 1002, send_box);
  send_grid->addWidget(new QLabel(QStringLiteral("Slave-Nr.:"), send_box), 0, 0);
  send_grid->addWidget(slave_, 0, 1);
  send_grid->addWidget(ascii_, 0, 2);
  send_grid->addWidget(hex_, 0, 3);
  send_grid->addWidget(new QLabel(QStringLiteral("Meldung:"), send_box), 1, 0);
  send_grid->addWidget(message_, 1, 1, 1, 3);
  send_grid->addWidget(send_, 1, 4);
  // Caps the slave field at its size hint, so the extra width goes to column 3 instead.
  slave_->setMaximumWidth(slave_->sizeHint().width());
  send_grid->setColumnStretch(3, 1);
  return send_box;
}

// The view is read-only and unwrapped. setMaximumBlockCount drops the oldest lines beyond
// kMaxViewLines. The minimum size is 3*16+4 = 52 digit widths by 8 lines.
QGroupBox* CProtokollMonitorDlg::BuildTrafficBox() {
  auto* traffic_box =
      new QGroupBox(QStringLiteral("Datentransfer (grün = gesendete Zeichen, rot = empfangene Zeichen)"), this);
  auto* traffic_layout = new QVBoxLayout(traffic_box);
  traffic_ = new QPlainTextEdit(traffic_box);
  traffic_->setObjectName(QStringLiteral("ctl1001"));
  traffic_->setReadOnly(true);
  traffic_->setFont(TrafficFont());
  traffic_->setMaximumBlockCount(kMaxViewLines);
  traffic_->setLineWrapMode(QPlainTextEdit::NoWrap);
  const QFontMetrics fm(traffic_->font());
  traffic_->setMinimumSize(fm.horizontalAdvance(QLatin1Char('0')) * (3 * kBytesPerLine + 4), fm.height() * 8);
  traffic_layout->addWidget(traffic_);
  return traffic_box;
}

QHBoxLayout* CProtokollMonitorDlg::BuildRecordingRow() {
  auto* rec_row = new QHBoxLayout;
  auto* mon_box = new QGroupBox(QStringLiteral("Aufzeichnung Monitor"), this);
  auto* mon_layout = new QHBoxLayout(mon_box);
  mon_start_ = Button(QStringLiteral("S&tarten"), 1004, mon_box);
  mon_pause_ = Button(QStringLiteral("&Anhalten"), 1005, mon_box);
  // Wide enough for either of its texts.
  mon_pause_->setMinimumWidth(
      std::max(mon_pause_->sizeHint().width(), QPushButton(QStringLiteral("&Fortsetzen")).sizeHint().width()));
  mon_layout->addWidget(mon_start_);
  mon_layout->addWidget(mon_pause_);
  auto* file_box = new QGroupBox(QStringLiteral("Aufzeichnung in Datei"), this);
  auto* file_layout = new QHBoxLayout(file_box);
  file_start_ = Button(QStringLiteral("Sta&rten..."), 1029, file_box);
  // Wide enough for "Beenden", the text OnFileRecording puts on the button while a file is open.
  file_start_->setMinimumWidth(
      std::max(file_start_->sizeHint().width(), QPushButton(QStringLiteral("Beenden")).sizeHint().width()));
  file_stop_ = Button(QStringLiteral("A&nhalten"), 1030, file_box);
  // Stays disabled until OnFileRecording opens a file.
  file_stop_->setEnabled(false);
  file_layout->addWidget(file_start_);
  file_layout->addWidget(file_stop_);
  rec_row->addWidget(mon_box);
  rec_row->addWidget(file_box);
  rec_row->addStretch(1);
  return rec_row;
}

QHBoxLayout* CProtokollMonitorDlg::BuildLastMessageRow() {
  auto* bottom = new QHBoxLayout;
  auto* last_box = new QGroupBox(QStringLiteral("Letzte empfangene Slave-Meldung"), this);
  auto* last_grid = new QGridLayout(last_box);
  // Filter starts at -1, which shows messages from every slave.
  filter_ = Edit(1007, last_box, QStringLiteral("-1"));
  last_message_ = Edit(1006, last_box);
  last_message_->setReadOnly(true);
  command_ = Edit(1003, last_box, QStringLiteral("0"));
  last_slave_ = Edit(1015, last_box, QStringLiteral("0"));
  rec_start_ = Button(QStringLiteral("Auf&zeichnung starten"), 1011, last_box);
  rec_stop_ = Button(QStringLiteral("A&ufzeichnung anhalten"), 1012, last_box);
  auto* command_label = new QLabel(QStringLiteral("Kommando:"), last_box);
  // Named so Control(1010) returns the label.
  command_label->setObjectName(QStringLiteral("ctl1010"));
  last_grid->addWidget(new QLabel(QStringLiteral("Filter:"), last_box), 0, 0);
  last_grid->addWidget(filter_, 0, 1);
  last_grid->addWidget(new QLabel(QStringLiteral("Meldung:"), last_box), 1, 0);
  last_grid->addWidget(last_message_, 1, 1, 1, 3);
  last_grid->addWidget(command_label, 2, 0);
  last_grid->addWidget(command_, 2, 1);
  last_grid->addWidget(new QLabel(QStringLiteral("Slave-Nr:"), last_box), 2, 2);
  last_grid->addWidget(last_slave_, 2, 3);
  last_grid->addWidget(rec_start_, 3, 0, 1, 2);
  last_grid->addWidget(rec_stop_, 3, 2, 1, 2);
  last_grid->setColumnStretch(1, 1);
  last_grid->setColumnStretch(3, 1);
  bottom->addWidget(last_box, 1);

  auto* status_box = new QGroupBox(QStringLiteral("Slave-Status"), this);
  auto* status_layout = new QVBoxLayout(status_box);
  status_layout->addWidget(new QLabel(QStringLiteral("Online/Offline"), status_box));
  status_ = new QListWidget(status_box);
  status_->setObjectName(QStringLiteral("ctl1032"));
  // Wide enough for an item such as "  Adresse 000" plus room for the check box; five lines tall.
  status_->setMinimumSize(fontMetrics().horizontalAdvance(QStringLiteral("  Adresse 000")) + 48,
                          fontMetrics().height() * 5);
  status_layout->addWidget(status_);
  bottom->addWidget(status_box);
  return bottom;
}

void CProtokollMonitorDlg::ConnectControls() {
  // Only the four fields in kRanges get the focus-out check.
  for (QLineEdit* e : {slave_, filter_, command_, last_slave_}) e->installEventFilter(this);
  connect(send_, &QPushButton::clicked, this, [this] { OnSend(); });
  // The two radio buttons share a parent and so are exclusive. toggled on ascii_ therefore fires
  // for a switch in either direction.
  connect(ascii_, &QRadioButton::toggled, this, [this] { OnModeChanged(); });
  connect(mon_start_, &QPushButton::clicked, this, [this] { OnStartRecording(); });
  connect(mon_pause_, &QPushButton::clicked, this, [this] { OnPauseToggle(); });
  connect(file_start_, &QPushButton::clicked, this, [this] { OnFileRecording(); });
  connect(file_stop_, &QPushButton::clicked, this, [this] { StopFileRecording(); });
  // SetRecording switches traffic and messages together. The two buttons always show the opposite
  // states.
  connect(rec_start_, &QPushButton::clicked, this, [this] {
    feed_->SetRecording(true);
    rec_start_->setEnabled(false);
    rec_stop_->setEnabled(true);
  });
  connect(rec_stop_, &QPushButton::clicked, this, [this] {
    feed_->SetRecording(false);
    rec_start_->setEnabled(true);
    rec_stop_->setEnabled(false);
  });
  connect(close_, &QPushButton::clicked, this, &CProtokollMonitorDlg::reject);
  // The feed starts with recording on, so the start button starts disabled.
  rec_start_->setEnabled(!feed_->traffic_on());
  rec_stop_->setEnabled(feed_->traffic_on());
}

// Returns null for an id that no child carries as its object name.
QWidget* CProtokollMonitorDlg::Control(int id) const { return findChild<QWidget*>(QStringLiteral("ctl%1").arg(id)); }

QString CProtokollMonitorDlg::TrafficText() const { return traffic_->toPlainText(); }

// closing_ stays true while the base reject hides the dialog. Focus-out events caused by closing
// are then not checked.
void CProtokollMonitorDlg::reject() {
  closing_ = true;
  QDialog::reject();
  closing_ = false;
}

// validating_ blocks re-entry: the modal warning takes the focus and causes another FocusOut.
// Returning true swallows the focus-out event.
bool CProtokollMonitorDlg::eventFilter(QObject* watched, QEvent* event) {
  // A field left for "Beenden" is not checked: the check's message would
  // swallow the click, and a value out of range would keep the monitor open.
  if (event->type() == QEvent::FocusOut && !validating_ && !closing_ && isVisible() &&
      QApplication::focusWidget() != close_) {
    for (const FieldRange& r : kRanges) {
      if (watched == Control(r.id)) {
        // Refused: the focus is back in the field, which keeps its
        // selection for retyping.
        if (!CheckField(r.id) && Control(r.id)->hasFocus()) return true;
        break;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Sets validating_ for the time the modal prompt is open. It then puts the focus back and selects
// all of a line edit's text, so the user can retype over it.
void CProtokollMonitorDlg::Warn(const std::string& text, QWidget* focus) {
  validating_ = true;
  prompter_.Show(CKZVApp::kCaption, text, kzv::PromptIcon::kExclamation);
  if (focus != nullptr) {
    focus->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) edit->selectAll();
  }
  validating_ = false;
}

// Trims and parses the field as an int, then compares it with its range. " 7 " passes, while "-2"
// or "x" in the filter (range -1..15) gives a warning. An id without a range always passes.
bool CProtokollMonitorDlg::CheckField(int id) {
  for (const FieldRange& r : kRanges) {
    if (r.id != id) continue;
    auto* edit = qobject_cast<QLineEdit*>(Control(id));
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    if (ok && v >= r.min && v <= r.max) return true;
    Warn(kzv::FormatStringId(r.string_id, {std::to_string(r.min), std::to_string(r.max)}), edit);
    return false;
  }
  return true;
}

// Switching to hex turns each Latin-1 character into two uppercase digits: "AB" becomes "4142". A
// validator then allows only hex digits. Switching back removes and deletes that validator and
// decodes the digits: "4142" becomes "AB".
void CProtokollMonitorDlg::OnModeChanged() {
  // The same message in the other notation, so nothing typed is lost.
  const QString text = message_->text();
  if (hex_->isChecked()) {
    message_->setText(QString::fromLatin1(text.toLatin1().toHex().toUpper()));
    message_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), message_));
  } else {
    const QValidator* old = message_->validator();
    message_->setValidator(nullptr);
    delete old;
    message_->setText(QString::fromLatin1(QByteArray::fromHex(text.toLatin1())));
  }
}

// In hex, an odd count of digits is refused with a warning ("414"). Otherwise the digits are
// decoded into bytes. In ASCII, the text is taken as its Latin-1 bytes.
bool CProtokollMonitorDlg::ParseMessage(QByteArray* bytes) {
  const QString text = message_->text();
  if (hex_->isChecked()) {
    if (text.size() % 2 != 0) {
      Warn(kzv::LoadStringId(kzv::text_id::kBadHexInput), message_);
      return false;
    }
    *bytes = QByteArray::fromHex(text.toLatin1());
  } else {
    *bytes = text.toLatin1();
  }
  return true;
}

// Checks run in order: slave field, message parsing, then a check for each mode. Mode 2 checks the
// frame with the UniIO rules, mode 1 checks the length against kMaxSendText, and mode 0 checks the
// command field and the data size. An empty message is ignored without a warning. sending_ blocks
// a second send while the worker is busy.
void CProtokollMonitorDlg::OnSend() {
  if (sending_) return;
  if (!CheckField(1000)) return;
  QByteArray bytes;
  if (!ParseMessage(&bytes) || bytes.isEmpty()) return;
  const unsigned address = slave_->text().trimmed().toUInt();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  if (mode_ == 2 &&
      kzv::uniio::CheckData(address, {data, static_cast<size_t>(bytes.size())}) != kzv::uniio::FrameRefusal::kOk) {
    Warn(kzv::FormatStringId(kzv::text_id::kBadMessage, {std::to_string(kzv::uniio::kMaxData)}), message_);
    return;
  }
  if (mode_ == 1 && static_cast<size_t>(bytes.size()) > kzv::bus::kMaxSendText) {
    Warn(kzv::FormatStringId(kzv::text_id::kBadMessage, {std::to_string(kzv::bus::kMaxSendText)}), message_);
    return;
  }
  uint32_t command = 0;
  const bool hex = hex_->isChecked();
  if (mode_ == 0) {
    if (!CheckField(1003)) return;
    command = command_->text().trimmed().toUInt();
    // Mode 0's limit depends on the notation: binary data when hex is checked, text data
    // otherwise.
    const size_t most = hex ? CTelegramLayer::kMaxBinaryData : CTelegramLayer::kMaxTextData;
    if (static_cast<size_t>(bytes.size()) > most) {
      Warn(kzv::FormatStringId(kzv::text_id::kBadMessage, {std::to_string(most)}), message_);
      return;
    }
    // The interface takes hex input as the typed digits.
    if (hex) bytes = message_->text().toLatin1();
  }
  // Joins the finished previous worker. Assigning to a std::thread that is still joinable would
  // call std::terminate.
  WaitForSend();
  sending_ = true;
  send_->setEnabled(false);
  // A send waits for the slave (up to seconds): off the user-interface thread.
  sender_ = std::thread([this, address, payload = bytes.toStdString(), command, hex] {
    QString error;
    const int result = SendOnBus(address, payload, command, hex, &error);
    QMetaObject::invokeMethod(
        this, [this, result, error] { OnSendDone(result, error); }, Qt::QueuedConnection);
  });
  // The payload is already copied, so the field can be cleared while the send runs.
  message_->clear();
}

// Modes 1 and 2 return the bus's own result. Mode 0 without a DRAV interface throws the offline
// error, which the handler turns into error text. Mode 0 otherwise returns 0. A CVEPException from
// either path becomes the error text.
int CProtokollMonitorDlg::SendOnBus(unsigned address, const std::string& payload, uint32_t command, bool hex,
                                    QString* error) {
  try {
    if (mode_ != 0) return bus_.Send(address, payload);
    if (drav_ == nullptr) kzv::bus::ThrowDrav(CDRAVException::kInterfaceOffline, kzv::bus::kStrDravOffline, "");
    SendSlaveMessage(*drav_, address, command, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), 0,
                     hex);
  } catch (const CVEPException& e) {
    *error = QString::fromStdString(e.Message());
  }
  return 0;
}

// Runs on the user-interface thread and enables Send again. An error text is shown first. Without
// one, mode 2's kUnknownSlave result gives a warning naming the typed slave number.
void CProtokollMonitorDlg::OnSendDone(int result, const QString& error) {
  sending_ = false;
  send_->setEnabled(true);
  if (!error.isEmpty()) {
    Warn(error.toStdString(), slave_);
  } else if (mode_ == 2 && result == CUniIOProtokoll::kUnknownSlave) {
    Warn(kzv::FormatStringId(kzv::text_id::kSlaveNotInitialised, {slave_->text().trimmed().toStdString()}), slave_);
  }
}

void CProtokollMonitorDlg::WaitForSend() {
  if (sender_.joinable()) sender_.join();
}

// Clears the view and everything held while paused. If paused, it resumes; since nothing is held,
// nothing is replayed.
void CProtokollMonitorDlg::OnStartRecording() {
  feed_->SetRecording(true);
  rec_start_->setEnabled(false);
  rec_stop_->setEnabled(true);
  traffic_->clear();
  held_.clear();
  held_bytes_ = 0;
  held_dropped_ = 0;
  if (paused_) OnPauseToggle();
}

// While paused, Drain holds chunks in held_. On resume they are shown in order, followed by one
// note with the bytes dropped while paused.
void CProtokollMonitorDlg::OnPauseToggle() {
  paused_ = !paused_;
  mon_pause_->setText(paused_ ? QStringLiteral("&Fortsetzen") : QStringLiteral("&Anhalten"));
  if (paused_) return;
  for (const Feed::Chunk& c : held_) ShowChunk(c);
  held_.clear();
  held_bytes_ = 0;
  // Said last, where it is seen: the oldest held bytes did not fit.
  if (held_dropped_ > 0) {
    traffic_->appendPlainText(QStringLiteral("... %1 Bytes verworfen").arg(held_dropped_));
    held_dropped_ = 0;
  }
}

// One coloured HTML line for each 16 bytes: 40 bytes give lines of 16, 16 and 8. Green marks sent
// bytes and red marks received bytes.
void CProtokollMonitorDlg::ShowChunk(const Feed::Chunk& chunk) {
  const QString colour = chunk.sent ? QStringLiteral("#008000") : QStringLiteral("#C00000");
  for (size_t at = 0; at < chunk.bytes.size(); at += kBytesPerLine) {
    const size_t n = std::min<size_t>(kBytesPerLine, chunk.bytes.size() - at);
    traffic_->appendHtml(QStringLiteral("<span style=\"color:%1\">%2</span>")
                             .arg(colour, HexLine(chunk.bytes.data() + at, n).toHtmlEscaped()));
  }
}

// Drained comes before Take. A post raised during or after Take then queues a new Drain, so bytes
// added meanwhile are not left waiting. One timestamp serves the whole batch.
void CProtokollMonitorDlg::Drain() {
  std::vector<Feed::Chunk> chunks;
  std::vector<Feed::Message> messages;
  size_t dropped = 0;
  feed_->Drained();
  feed_->Take(&chunks, &messages, &dropped);
  const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
  // The dropped note goes to the file straight away. The view shows it now, or adds it to
  // held_dropped_ while paused.
  if (dropped > 0) {
    const QString note = QStringLiteral("... %1 Bytes verworfen").arg(dropped);
    if (paused_) {
      held_dropped_ += dropped;
    } else {
      traffic_->appendPlainText(note);
    }
    WriteFileLine(now + QStringLiteral("  ") + note);
  }
  for (Feed::Chunk& c : chunks) {
    for (size_t at = 0; at < c.bytes.size(); at += kBytesPerLine) {
      const size_t n = std::min<size_t>(kBytesPerLine, c.bytes.size() - at);
      // The file gets every line even while paused. For example: "12:00:00.000  TX  41 42  |AB|".
      WriteFileLine(QStringLiteral("%1  %2  %3  |%4|")
                        .arg(now, c.sent ? QStringLiteral("TX") : QStringLiteral("RX"), HexLine(c.bytes.data() + at, n),
                             AsciiOf(c.bytes.data() + at, n)));
    }
    if (!paused_) {
      ShowChunk(c);
      continue;
    }
    held_bytes_ += c.bytes.size();
    held_.push_back(std::move(c));
    // Drops whole chunks from the front until the held total is at most kMaxHeldBytes (16384). The
    // dropped chunks' sizes go into held_dropped_.
    while (held_bytes_ > kMaxHeldBytes && !held_.empty()) {
      held_bytes_ -= held_.front().bytes.size();
      held_dropped_ += held_.front().bytes.size();
      held_.pop_front();
    }
  }
  // Text that does not parse, or -1, shows every message. Any other number shows only that slave's
  // messages. The last shown message stays in the field.
  bool filter_ok = false;
  const int filter = filter_->text().trimmed().toInt(&filter_ok);
  for (const Feed::Message& m : messages) {
    WriteFileLine(QStringLiteral("%1  Slave %2: %3").arg(now).arg(m.address).arg(QString::fromLatin1(m.text.c_str())));
    if (filter_ok && filter != -1 && static_cast<unsigned>(filter) != m.address) continue;
    last_message_->setText(QString::fromLatin1(m.text.c_str()) + QStringLiteral("  Adresse %1").arg(m.address));
  }
}

// Does nothing unless a file is open. Each call writes through a new QTextStream over the same
// file.
void CProtokollMonitorDlg::WriteFileLine(const QString& line) {
  if (!file_.isOpen()) return;
  QTextStream out(&file_);
  out << line << "\n";
}

// A save dialog for .txt files that asks before overwriting and preselects the last path. It
// returns an empty string when cancelled or when nothing is selected.
QString CProtokollMonitorDlg::ChooseFileWithDialog(QWidget* parent, const QString& last_path) {
  QFileDialog dialog(parent);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Textdateien (*.txt)"));
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (!last_path.isEmpty()) dialog.selectFile(last_path);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// The start button doubles as stop while a file is open. An empty path or an unset chooser does
// nothing. A name without a suffix gets ".txt", and an existing file is truncated.
void CProtokollMonitorDlg::OnFileRecording() {
  if (file_.isOpen()) {
    StopFileRecording();
    return;
  }
  QString path = chooser_ ? chooser_(this, last_path_) : QString();
  if (path.isEmpty()) return;
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".txt");
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    Warn(kzv::FormatStringId(kzv::text_id::kFileNotCreated, {path.toStdString()}), file_start_);
    return;
  }
  last_path_ = path;
  // The first line records the date, time and window title.
  WriteFileLine(QStringLiteral("%1  %2").arg(
      QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), windowTitle()));
  file_start_->setText(QStringLiteral("Beenden"));
  file_stop_->setEnabled(true);
}

// Guards the button pointers as well as the file, so it can run from the destructor and from the
// stop button.
void CProtokollMonitorDlg::StopFileRecording() {
  if (file_.isOpen()) file_.close();
  if (file_start_ != nullptr) file_start_->setText(QStringLiteral("Sta&rten..."));
  if (file_stop_ != nullptr) file_stop_->setEnabled(false);
}

// Each slave's item is found by its exact text, created once, and then only its check mark
// changes. Items are enabled but not user-checkable and are never removed.
void CProtokollMonitorDlg::RefreshSlaveStatus() {
  for (const BusSlaveStatus& s : bus_.SlaveStatus()) {
    const QString line = QStringLiteral("  Adresse %1").arg(s.address);
    QListWidgetItem* item = nullptr;
    const auto found = status_->findItems(line, Qt::MatchExactly);
    if (found.isEmpty()) {
      item = new QListWidgetItem(line, status_);
      item->setFlags(Qt::ItemIsEnabled);
    } else {
      item = found.front();
    }
    item->setCheckState(s.state != 0 ? Qt::Checked : Qt::Unchecked);
  }
}

// The wrapper and the dialog share the feed. The relay's signal reaches Drain queued, on the
// dialog's thread, and the message value is ignored. With the dialog as context, the connection
// ends when the dialog is destroyed.
CProtokollMonitor::CProtokollMonitor(CBusInterface& bus, int mode, kzv::Prompter& prompter, QWidget* parent)
    : feed_(std::make_shared<Feed>()), relay_(std::make_unique<CMonitorRelay>()) {
  dialog_ = new CProtokollMonitorDlg(bus, mode, feed_, prompter, parent);
  QObject::connect(
      relay_.get(), &CMonitorRelay::posted, dialog_.data(), [d = dialog_.data()](unsigned) { d->Drain(); },
      Qt::QueuedConnection);
}

// Deletes directly on the dialog's thread; from any other thread, deletion is left to that
// thread's event loop.
CProtokollMonitor::~CProtokollMonitor() {
  if (CProtokollMonitorDlg* d = dialog_.data()) {
    if (QThread::currentThread() == d->thread()) {
      delete d;
    } else {
      d->deleteLater();
    }
  }
}

void CProtokollMonitor::SetTitle(const std::string& title) {
  if (dialog_) dialog_->setWindowTitle(QString::fromStdString(title));
}

// Centres the dialog on its parent's frame, or on the screen's available area when it has no
// parent. It is left unmoved when neither gives a valid rectangle.
void CProtokollMonitor::ShowCentered() {
  CProtokollMonitorDlg* d = dialog_.data();
  if (d == nullptr) return;
  // Its full size, not the share of the screen adjustSize would allow.
  d->resize(d->sizeHint());
  const QWidget* over = d->parentWidget();
  const QRect area =
      over != nullptr ? over->frameGeometry() : (d->screen() != nullptr ? d->screen()->availableGeometry() : QRect());
  if (area.isValid()) d->move(area.center() - d->rect().center());
  d->show();
  d->raise();
  d->activateWindow();
}

// True while traffic or message recording is on in the feed.
bool CProtokollMonitor::IsRunning() const { return feed_->traffic_on() || feed_->messages_on(); }

void CProtokollMonitor::AddTraffic(const uint8_t* data, size_t length, bool sent) {
  feed_->AddTraffic(data, length, sent);
}

void CProtokollMonitor::AddSlaveMessage(unsigned address, const std::string& text) { feed_->AddMessage(address, text); }

// Emits only for the first post since the last Drain. Later posts are dropped, because that Drain
// will take everything.
void CProtokollMonitor::Post(unsigned message) {
  if (feed_->NeedsPost()) emit relay_->posted(message);
}

// The prompter is captured by reference and must outlive the factory. The bus's void* parent is
// cast to a QWidget*.
BusMonitorFactory MakeProtokollMonitorFactory(kzv::Prompter& prompter) {
  return [&prompter](CBusInterface& bus, int mode, void* parent) -> std::unique_ptr<CBusMonitor> {
    return std::make_unique<CProtokollMonitor>(bus, mode, prompter, static_cast<QWidget*>(parent));
  };
}
