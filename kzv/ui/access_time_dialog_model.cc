/*
 * Holds the dialog's week as days in first-seen order, each keeping its windows sorted by grid
 * row. SetWindow finds the row's place by binary search, replacing an existing window or inserting
 * a new one there, so the order needs no later sort.
 */
#include "kzv/ui/access_time_dialog_model.h"

#include <algorithm>

void AccessDay::SetWindow(int row, const std::string& from, const std::string& to) {
  // Keyed by the grid row: a window typed below an empty row must not take
  // the place of a window further up.
  auto it = std::lower_bound(windows_.begin(), windows_.end(), row,
                             [](const std::unique_ptr<AccessWindow>& w, int r) { return w->row < r; });
  // Same row found: its times are overwritten in place.
  if (it != windows_.end() && (*it)->row == row) {
    (*it)->from = from;
    (*it)->to = to;
    return;
  }
  // Inserting at the lower bound keeps rows ascending, e.g. rows 0 and 3 plus row 1 gives 0, 1, 3.
  windows_.insert(it, std::make_unique<AccessWindow>(row, from, to));
}

bool AccessDay::RemoveWindow(int row) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [row](const auto& w) { return w->row == row; });
  if (it == windows_.end()) return false;
  windows_.erase(it);
  return true;
}

void AccessDay::RemoveWindowsWithoutTimes() {
  std::erase_if(windows_, [](const std::unique_ptr<AccessWindow>& w) { return w->from.empty() || w->to.empty(); });
}

// Linear search with exact, case-sensitive comparison; nullptr when absent.
AccessDay* AccessWeek::FindDay(const std::string& name) const {
  for (const auto& day : days_) {
    if (day->name() == name) return day.get();
  }
  return nullptr;
}

AccessDay* AccessWeek::GetOrAddDay(const std::string& name) {
  if (AccessDay* day = FindDay(name)) return day;
  days_.push_back(std::make_unique<AccessDay>(name));
  return days_.back().get();
}

AccessDay* AccessWeek::GetDay(int index) const {
  if (index < 0 || index >= DayCount()) return nullptr;
  return days_[static_cast<size_t>(index)].get();
}
