#include "platform/line_partner.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

namespace kzv {

namespace {

struct Line {
  size_t written = 0;
  size_t taken = 0;
  size_t handled = 0;
  uint64_t turns = 0;
};

struct Lines {
  std::mutex mu;
  std::condition_variable handled_cv;
  std::map<std::string, Line> by_path;
};

Lines& All() {
  static Lines* lines = new Lines;  // outlives every static port
  return *lines;
}

}  // namespace

void LinePartners::Register(const std::string& path) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    l.by_path[path] = Line{};
  }
  l.handled_cv.notify_all();
}

void LinePartners::Unregister(const std::string& path) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    l.by_path.erase(path);
  }
  l.handled_cv.notify_all();
}

size_t LinePartners::Take(const std::string& path, const std::function<size_t()>& read) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  const size_t n = read();
  auto it = l.by_path.find(path);
  if (it != l.by_path.end()) it->second.taken += n;
  return n;
}

void LinePartners::Handled(const std::string& path, size_t count) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    auto it = l.by_path.find(path);
    if (it == l.by_path.end()) return;
    it->second.handled += count;
  }
  l.handled_cv.notify_all();
}

void LinePartners::TurnDone(const std::string& path) {
  Lines& l = All();
  {
    std::lock_guard<std::mutex> lock(l.mu);
    auto it = l.by_path.find(path);
    if (it == l.by_path.end()) return;
    ++it->second.turns;
  }
  l.handled_cv.notify_all();
}

void LinePartners::Written(const std::string& path, size_t count) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  auto it = l.by_path.find(path);
  if (it != l.by_path.end()) it->second.written += count;
}

void LinePartners::Discard(const std::string& path, const std::function<void()>& flush) {
  Lines& l = All();
  std::lock_guard<std::mutex> lock(l.mu);
  flush();
  auto it = l.by_path.find(path);
  // What the partner took stays to be handled; the rest is gone.
  if (it != l.by_path.end()) it->second.written = it->second.taken;
}

void LinePartners::AwaitHandled(const std::string& path) {
  Lines& l = All();
  std::unique_lock<std::mutex> lock(l.mu);
  auto it = l.by_path.find(path);
  if (it == l.by_path.end()) return;
  const uint64_t from = it->second.turns;
  l.handled_cv.wait(lock, [&] {
    auto now = l.by_path.find(path);
    return now == l.by_path.end() || (now->second.handled >= now->second.written && now->second.turns > from);
  });
}

}  // namespace kzv
