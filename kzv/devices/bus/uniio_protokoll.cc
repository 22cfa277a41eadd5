/*
 * Runs the bus master: a poll thread sends the poll command to each slave record in turn, and each
 * Send writes one frame, then blocks until that slave's reply event, the stop event or the reply
 * time-out. The transport's receive thread parses incoming frames into the slave's record and sets
 * its reply event. The table lock guards the record table, each slave's lock guards its record,
 * and the send lock keeps one request out at a time. The awaiting flag ties a reply to its
 * request; CUniIOModule forwards the hooks to an owner when one is set.
 */
#include "kzv/devices/bus/uniio_protokoll.h"

#include <cstdio>

using namespace kzv::uniio;

UniIOSlaveState CUniIOSlave::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock_);
  UniIOSlaveState s;
  s.address = address_;
  s.inputs1 = inputs1_;
  s.inputs2 = inputs2_;
  s.outputs = outputs_;
  s.status = status_;
  s.online = online_ != 0;
  s.got_data = got_data_ != 0;
  s.timed_out = timed_out_;
  // Copies length_ bytes, so a reply that holds a zero byte is kept whole; the terminator at
  // data_[length_] is left out.
  s.last_reply.assign(reinterpret_cast<const char*>(data_), length_);
  return s;
}

UniIOReport CUniIOSlave::Report() const {
  std::lock_guard<std::mutex> guard(lock_);
  return UniIOReport{inputs1_, inputs2_};
}

bool CUniIOSlave::TakeReplyLocked(const uint8_t* data, size_t length) {
  // kMaxReply keeps one byte of data_ free for the terminator written below; a 127-byte reply is
  // refused before anything changes.
  if (length > kMaxReply) return false;
  // A reply too short for its type, or with a character that is no hex
  // digit, leaves the slave as it was.
  ReplyFields fields{inputs1_, inputs2_, outputs_, status_};
  if (!ParseReply(data, length, &fields)) return false;
  std::copy(data, data + length, data_);
  data_[length] = 0;
  length_ = length;
  inputs1_ = fields.inputs1;
  inputs2_ = fields.inputs2;
  outputs_ = fields.outputs;
  status_ = fields.status;
  // got_data_ is set only by an accepted reply.
  got_data_ = 1;
  return true;
}

CUniIOTransport::CUniIOTransport(CUniIOProtokoll* owner)
    : owner_(owner), reader_([owner](unsigned address, const uint8_t* data, size_t length) {
        if (owner) owner->OnFrame(address, data, length);
      }) {}

// Stops the receive thread here, while reader_ and this class's OnReceiveChar still exist.
CUniIOTransport::~CUniIOTransport() { ClosePort(); }

void CUniIOTransport::OnReceiveChar(CComPort*, unsigned char ch) {
  // Each received byte is echoed before it is parsed, so the monitor shows it even when it never
  // ends up in a valid frame.
  if (owner_) owner_->EchoTraffic(&ch, 1, false);
  reader_.Feed(ch);
}

void CUniIOTransport::WriteBytes(const std::vector<uint8_t>& bytes) {
  if (owner_) owner_->EchoTraffic(bytes.data(), bytes.size(), true);
  WriteToPort(bytes.data(), bytes.size());
}

CUniIOProtokoll::CUniIOProtokoll(unsigned port, unsigned baud, uint32_t poll_interval_ms)
    : CBusInterface(port, baud),
      transport_(std::make_unique<CUniIOTransport>(this)),
      poll_interval_ms_(poll_interval_ms) {}

CUniIOProtokoll::~CUniIOProtokoll() {
  // No receive thread may reach a record or the monitor once they go.
  Close();
  DestroyMonitor();
}

void CUniIOProtokoll::Close() {
  // Stop comes first: it wakes any Send waiting for a reply and joins the poll thread, so no frame
  // goes out on a port that is closing.
  Stop();
  transport_->ClosePort();
}

CUniIOSlave* CUniIOProtokoll::AddSlave(uint16_t address) {
  std::lock_guard<std::mutex> guard(table_lock_);
  for (auto& s : slaves_) {
    // A duplicate address returns the existing record. Records are held by unique_ptr, so returned
    // pointers stay valid when the vector grows.
    if (s->address() == address) return s.get();
  }
  slaves_.push_back(std::make_unique<CUniIOSlave>(this, address));
  return slaves_.back().get();
}

CUniIOSlave* CUniIOProtokoll::FindSlave(uint16_t address) const {
  std::lock_guard<std::mutex> guard(table_lock_);
  for (auto& s : slaves_) {
    if (s->address() == address) return s.get();
  }
  return nullptr;
}

// Returns a copy, so Poll sends without holding the table lock.
std::vector<uint16_t> CUniIOProtokoll::SlaveAddresses() const {
  std::lock_guard<std::mutex> guard(table_lock_);
  std::vector<uint16_t> out;
  for (auto& s : slaves_) out.push_back(s->address());
  return out;
}

bool CUniIOProtokoll::Open() {
  std::lock_guard<std::mutex> guard(lifecycle_lock_);
  // No parity, eight data bits, one stop bit. A port that is already open is closed and opened
  // again.
  if (!transport_->InitPort(Port(), Baud(), 'N', 8, 1, 9, 512)) {
    kzv::bus::ThrowUniIO(CUniIOException::kPortNotOpened, kzv::bus::kStrPortNotOpened, std::to_string(Port()));
  }
  // A second Open while the thread runs only reopens the port. After Stop the thread is joined, so
  // a new one starts with the stop event reset.
  if (!poll_thread_.joinable()) {
    stop_.Reset();
    poll_thread_ = std::thread([this] { PollLoop(); });
  }
  return true;
}

void CUniIOProtokoll::Stop() {
  std::lock_guard<std::mutex> guard(lifecycle_lock_);
  stop_.Set();
  if (poll_thread_.joinable()) poll_thread_.join();
}

void CUniIOProtokoll::PollLoop() {
  // Wait gives true once stop is set. Each round waits first, so with a 100 ms interval the first
  // poll goes out 100 ms after Open.
  while (!stop_.Wait(poll_interval_ms_)) {
    // OnPolled runs whether or not the poll was skipped.
    if (!PollInstead()) Poll();
    OnPolled();
  }
}

void CUniIOProtokoll::Poll() {
  for (uint16_t address : SlaveAddresses()) {
    // Lets Stop end a round between slaves instead of after all of them.
    if (stop_.IsSet()) return;
    // The minus one leaves out the terminating zero of the command text.
    Send(address, reinterpret_cast<const uint8_t*>(kPollCommand), sizeof kPollCommand - 1);
  }
}

int CUniIOProtokoll::Send(unsigned address, std::string_view text) {
  // Checked before narrowing, which would turn 0x10001 into slave 1.
  if (address > 0xFFFF) return kUnknownSlave;
  return Send(static_cast<uint16_t>(address), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

int CUniIOProtokoll::Send(uint16_t address, const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(send_lock_);
  if (stop_.IsSet()) return kStopped;
  CUniIOSlave* slave = FindSlave(address);
  if (slave == nullptr) return kUnknownSlave;
  // An empty frame means the data cannot be encoded.
  const std::vector<uint8_t> frame = EncodeFrame(address, {data, length});
  if (frame.empty()) return kRefused;

  // A reply that comes after its request timed out must not answer this one.
  slave->reply_.Reset();
  {
    std::lock_guard<std::mutex> slave_guard(slave->lock_);
    // Set before the write, so a reply that comes at once is still taken.
    slave->awaiting_ = true;
  }
  transport_->WriteBytes(frame);
  {
    std::lock_guard<std::mutex> mon(monitor_lock());
    if (CBusMonitor* m = monitor_locked(); m && m->IsRunning()) m->Post(CBusMonitor::kMsgTraffic);
  }
  kzv::Event* events[] = {&slave->reply_, &stop_};
  const int woke = kzv::Event::WaitAny(events, reply_timeout_ms_.load());
  bool was_online;
  bool silence_changed = false;
  {
    std::lock_guard<std::mutex> slave_guard(slave->lock_);
    // Cleared here as well, so a reply that arrives after a time-out is dropped by OnFrame.
    slave->awaiting_ = false;
    was_online = slave->online_ != 0;
    if (woke == 0) slave->online_ = 1;
    if (woke < 0) slave->online_ = 0;
    // A stop leaves online and timed_out as they were. If timed_out was false and the wait timed
    // out, silence_changed is true and the hook gets silent=true; the next reply turns it back.
    if (woke != 1) {
      silence_changed = slave->timed_out_ != (woke < 0);
      slave->timed_out_ = woke < 0;
    }
  }
  // Hooks run after the slave lock is released but with the send lock still held.
  if (silence_changed) OnSlaveSilence(*slave, woke < 0);
  if (woke == 0) {
    if (!was_online) OnSlaveOnline(*slave);
    return kReplied;
  }
  if (woke == 1) return kStopped;
  // Only a slave that was online is reported offline.
  if (was_online) OnSlaveOffline(*slave);
  return kTimedOut;
}

int CUniIOProtokoll::SetOutput(uint16_t address, int bit, int value) {
  // One digit on the wire, eight outputs on the module.
  if (bit < 0 || bit > 7) return kRefused;
  // Bit 3 with value 5 gives the digits '3' and '1'; any nonzero value means on.
  const uint8_t command[3] = {kOutputCommand, static_cast<uint8_t>('0' + bit),
                              static_cast<uint8_t>(value != 0 ? '1' : '0')};
  return Send(address, command, sizeof command);
}

void CUniIOProtokoll::OnFrame(unsigned address, const uint8_t* data, size_t length) {
  if (address > 0xFFFF) return;
  CUniIOSlave* slave = FindSlave(static_cast<uint16_t>(address));
  // Nobody on this bus has that address: the frame changes nothing.
  if (slave == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(slave->lock_);
    // A frame is taken only while a request is out. A parse failure leaves awaiting set, so a
    // later valid frame can still answer the request.
    if (!slave->awaiting_) return;
    if (!slave->TakeReplyLocked(data, length)) return;
    slave->awaiting_ = false;
  }
  // These run before the waiting Send is woken.
  if (length >= 1 && data[0] == 'O') OnReplyO(*slave);
  if (length >= 1 && data[0] == 'R') OnReplyR(*slave);
  // Set only after the record is updated, so Send returns with the new data in place.
  slave->reply_.Set();
  OnFrameHook(*slave);
  NotifyMonitor(address, std::string(reinterpret_cast<const char*>(data), length));
}

void CUniIOProtokoll::NotifyMonitor(unsigned address, const std::string& text) {
  std::lock_guard<std::mutex> guard(monitor_lock());
  // Nothing is posted unless a monitor exists and is running.
  if (CBusMonitor* m = monitor_locked(); m && m->IsRunning()) {
    m->AddSlaveMessage(address, text);
    m->Post(CBusMonitor::kMsgSlaveMessage);
    m->Post(CBusMonitor::kMsgTraffic);
  }
}

void CUniIOProtokoll::EchoTraffic(const uint8_t* data, size_t length, bool sent) {
  std::lock_guard<std::mutex> guard(monitor_lock());
  if (CBusMonitor* m = monitor_locked(); m && m->IsRunning()) m->AddTraffic(data, length, sent);
}

bool CUniIOProtokoll::GetState(uint16_t address, UniIOReport* report) const {
  CUniIOSlave* slave = FindSlave(address);
  if (slave == nullptr || report == nullptr) return false;
  *report = slave->Report();
  return true;
}

bool CUniIOProtokoll::SlaveSnapshot(uint16_t address, UniIOSlaveState* out) const {
  CUniIOSlave* slave = FindSlave(address);
  if (slave == nullptr || out == nullptr) return false;
  *out = slave->Snapshot();
  return true;
}

std::vector<BusSlaveStatus> CUniIOProtokoll::SlaveStatus() const {
  std::vector<const CUniIOSlave*> slaves;
  {
    std::lock_guard<std::mutex> guard(table_lock_);
    for (auto& s : slaves_) slaves.push_back(s.get());
  }
  std::vector<BusSlaveStatus> out;
  out.reserve(slaves.size());
  // Each Snapshot takes its slave's lock after the table lock is released, so the two locks are
  // never held together.
  for (const CUniIOSlave* s : slaves) out.push_back({s->address(), s->Snapshot().online ? 1u : 0u});
  return out;
}

void CUniIOProtokoll::ShowMonitor(int mode, void* parent) {
  char title[64];
  // snprintf cuts the title to 63 characters.
  std::snprintf(title, sizeof title, "COM%u - UniIO-Protokoll", Port());
  OpenMonitor(mode, parent, title);
}

void CUniIOProtokoll::CloseMonitor() { DestroyMonitor(); }

void CUniIOProtokoll::LinkUp() {
  std::lock_guard<std::mutex> guard(lock_);
  link_up_ = 1;
}

void CUniIOProtokoll::LinkDown() {
  std::lock_guard<std::mutex> guard(lock_);
  link_up_ = 0;
}

void CUniIOModule::OnFrameHook(CUniIOSlave& slave) {
  // The owner is read once per call; with no owner set, the reply reaches no owner.
  if (CUniIOOwner* owner = owner_.load()) owner->OnInputChange(slave.Report());
}

void CUniIOModule::OnPolled() {
  if (CUniIOOwner* owner = owner_.load()) owner->OnPolled();
}

bool CUniIOModule::PollInstead() {
  CUniIOOwner* owner = owner_.load();
  // With no owner, the bus polls as usual.
  return owner != nullptr && owner->PollInstead();
}

// One owner serves every slave, so the slave passed in is ignored.
void CUniIOModule::OnSlaveSilence(CUniIOSlave&, bool silent) {
  if (CUniIOOwner* owner = owner_.load()) owner->OnSilenceChange(silent);
}
