#pragma once

#include <list>
#include <memory>

// An ordered list of shared objects: appended at the end, enumerated first
// to last. Holding an element keeps it alive. A std::list under the
// outline's name and calls (ribbonwright.h says why they stay).
template <typename T>
class TList {
 public:
  void AddLast(std::shared_ptr<T> value) { items_.push_back(std::move(value)); }

  // Unlinks every element, first to last.
  void Clear() {
    while (!items_.empty()) items_.pop_front();
  }

  size_t Count() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::list<std::shared_ptr<T>> items_;
};
