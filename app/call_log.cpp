/*
 * Collects step names in call order, under one mutex, while recording is on.
 */
#include "app/call_log.h"

#include <mutex>

namespace {

std::mutex log_mutex;
bool log_on;
std::vector<std::string> log_entries;

}  // namespace

void call_log_enable(bool on) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_on = on;
  // Even switching off drops names not yet taken.
  log_entries.clear();
}

void call_log_record(const char* name) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_on) log_entries.emplace_back(name);
}

std::vector<std::string> call_log_take() {
  std::lock_guard<std::mutex> lock(log_mutex);
  std::vector<std::string> taken;
  // Empties the log, so no entry is returned twice.
  taken.swap(log_entries);
  return taken;
}
