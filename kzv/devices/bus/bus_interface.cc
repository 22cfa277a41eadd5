/*
 * Shared bus behaviour behind two mutexes: lock_ guards the link flag and the slave table, and
 * monitor_lock_ guards the optional monitor and its factory. The transport enters through
 * OnReceive, EchoTraffic and FrameDone. OnReceive stores the text in the matching slave record
 * under lock_ and releases that lock. It then calls the subclass's OnMessage, and only afterwards
 * takes monitor_lock_ to forward the text, so the two locks are never held together there. Traffic
 * and messages reach the monitor only while it reports that it is running.
 */
#include "kzv/devices/bus/bus_interface.h"

bool CBusInterface::IsLinkUp() const {
  std::lock_guard<std::mutex> guard(lock_);
  return link_up_ != 0;
}

void CBusInterface::SetMonitorFactory(BusMonitorFactory factory) {
  std::lock_guard<std::mutex> guard(monitor_lock_);
  monitor_factory_ = std::move(factory);
}

void CBusInterface::OpenMonitor(int mode, void* parent, const std::string& title) {
  std::lock_guard<std::mutex> guard(monitor_lock_);
  if (!monitor_) {
    if (!monitor_factory_) return;
    // The factory runs only while no monitor is open; later calls just retitle and re-show the
    // existing window. A null result leaves the bus without a monitor.
    monitor_ = monitor_factory_(*this, mode, parent);
    if (!monitor_) return;
  }
  monitor_->SetTitle(title);
  monitor_->ShowCentered();
}

void CBusInterface::DestroyMonitor() {
  std::unique_ptr<CBusMonitor> gone;
  {
    std::lock_guard<std::mutex> guard(monitor_lock_);
    // The monitor is moved out under the lock and destroyed when gone leaves scope. That happens
    // after the guard is released, so the monitor's destructor runs without monitor_lock_ held.
    gone = std::move(monitor_);
  }
}

CBusSlaveRecord* CBusProtocol::AddSlave(uint32_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& s : slaves_) {
    if (s->address == address) return s.get();
  }
  // Records live on the heap, so pointers returned by AddSlave and FindSlave stay valid when the
  // vector grows.
  auto record = std::make_unique<CBusSlaveRecord>();
  record->address = address;
  record->owner = this;
  slaves_.push_back(std::move(record));
  return slaves_.back().get();
}

CBusSlaveRecord* CBusProtocol::FindSlave(uint32_t address) {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& s : slaves_) {
    if (s->address == address) return s.get();
  }
  return nullptr;
}

size_t CBusProtocol::SlaveCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return slaves_.size();
}

bool CBusProtocol::SlaveSnapshot(uint32_t address, CBusSlaveRecord* out) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (auto& s : slaves_) {
    if (s->address == address) {
      *out = *s;
      return true;
    }
  }
  return false;
}

void CBusProtocol::LinkUp() {
  std::lock_guard<std::mutex> guard(lock_);
  link_up_ = 1;
}

void CBusProtocol::LinkDown() {
  std::lock_guard<std::mutex> guard(lock_);
  link_up_ = 0;
}

void CBusProtocol::OnReceive(unsigned address, const std::string& text) {
  CBusSlaveRecord* record = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& s : slaves_) {
      if (s->address == address) record = s.get();
    }
    // Nobody on this bus answers to that address: nothing to hand it to.
    if (!record) return;
    record->last_text = text;
    record->received = 1;
  }
  OnMessage(*record, text);
  std::lock_guard<std::mutex> guard(monitor_lock());
  if (CBusMonitor* m = monitor_locked(); m && m->IsRunning()) {
    m->AddSlaveMessage(address, text);
    m->Post(CBusMonitor::kMsgSlaveMessage);
  }
}

void CBusProtocol::EchoTraffic(const uint8_t* data, size_t length, bool sent) {
  std::lock_guard<std::mutex> guard(monitor_lock());
  if (CBusMonitor* m = monitor_locked(); m && m->IsRunning()) m->AddTraffic(data, length, sent);
}

void CBusProtocol::FrameDone() {
  std::lock_guard<std::mutex> guard(monitor_lock());
  if (CBusMonitor* m = monitor_locked(); m && m->IsRunning()) m->Post(CBusMonitor::kMsgTraffic);
}
