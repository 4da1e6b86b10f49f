// The life-cycle orders (start-up, machine reset, shut-down) are tables of
// named steps; when the call log is on, every step run is recorded, so the
// orders can be checked from outside.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct LifecycleStep {
  const char* name;
  void (*run)();
};

void call_log_enable(bool on);
void call_log_record(const char* name);
std::vector<std::string> call_log_take();

template <size_t N>
void run_lifecycle(const LifecycleStep (&steps)[N]) {
  for (const LifecycleStep& step : steps) {
    call_log_record(step.name);
    step.run();
  }
}
