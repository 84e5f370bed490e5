#pragma once
// What the object! sources share among themselves.

#include <exception>

#include "core/stack.h"

namespace kiv::object::detail {

// Drops the values pushed (to keep them rooted) since the mark when the scope ends normally. A throw leaves
// the stacks as its catcher arranges them.
class StackMark {
 public:
  StackMark() : top_(stack::top), exceptions_(std::uncaught_exceptions()) {}
  ~StackMark() {
    if (std::uncaught_exceptions() == exceptions_) stack::top = top_;
  }
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;

 private:
  Cell* top_;
  int exceptions_;
};

}  // namespace kiv::object::detail
