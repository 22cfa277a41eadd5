// The week model of the access-time dialog: per weekday the time windows
// the grid shows, each remembering the grid row it belongs to.
#pragma once

#include <memory>
#include <string>
#include <vector>

class AccessWindow {
 public:
  AccessWindow(int row, std::string from, std::string to) : row(row), from(std::move(from)), to(std::move(to)) {}
  virtual ~AccessWindow() = default;

  int row;
  std::string from;  // "hh:mm", or empty for a cleared cell
  std::string to;
};

class AccessDay {
 public:
  explicit AccessDay(std::string name) : name_(std::move(name)) {}
  virtual ~AccessDay() = default;

  const std::string& name() const { return name_; }
  // The window of grid row `row` takes the times; a row without one gets a
  // new window. Windows stay in row order, so what is written back and
  // shown again keeps the order of the grid.
  void SetWindow(int row, const std::string& from, const std::string& to);
  // The window of grid row `row` goes (an emptied cell); false when there
  // was none.
  bool RemoveWindow(int row);
  // Every window whose start or end is empty goes.
  void RemoveWindowsWithoutTimes();
  size_t WindowCount() const { return windows_.size(); }
  const AccessWindow* GetWindow(size_t i) const { return i < windows_.size() ? windows_[i].get() : nullptr; }

 private:
  std::string name_;
  std::vector<std::unique_ptr<AccessWindow>> windows_;
};

class AccessWeek {
 public:
  virtual ~AccessWeek() = default;

  AccessDay* FindDay(const std::string& name) const;
  AccessDay* GetOrAddDay(const std::string& name);
  AccessDay* GetDay(int index) const;
  int DayCount() const { return static_cast<int>(days_.size()); }

 private:
  std::vector<std::unique_ptr<AccessDay>> days_;  // in the order first met
};
