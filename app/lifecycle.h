// The life-cycle orders (start-up, machine reset, shut-down) are tables of
// the functions they call, run in table order.
#pragma once

#include <span>

using LifecycleStep = void (*)();

// The step that calls the function F without arguments, whatever it returns.
template <auto F>
void lifecycle_call() {
  F();
}

inline void run_lifecycle(std::span<const LifecycleStep> steps) {
  for (LifecycleStep step : steps) step();
}
