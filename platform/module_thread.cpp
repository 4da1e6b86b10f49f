// Module threads over detached std::threads: a thread drops the module's
// callable before it reports its end, so once it has ended only this
// layer's code is left on it, and a detach need only wait for the report.
#include "platform/module_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

struct ModuleThreadRecord {
  ModuleHandle module;
  bool ended = false;   // guarded by thread_lock
  bool closed = false;  // guarded by thread_lock
};

namespace {

std::mutex thread_lock;
std::condition_variable thread_ended;
// Per module: its threads not yet both ended and closed.
std::map<ModuleHandle, std::vector<std::unique_ptr<ModuleThreadRecord>>> module_threads;

// Under thread_lock: forgets a record once it has ended and its handle is closed.
void forget_if_done(ModuleThreadRecord* record) {
  if (!record->ended || !record->closed) return;
  auto list = module_threads.find(record->module);
  if (list == module_threads.end()) return;
  std::erase_if(list->second, [&](const auto& r) { return r.get() == record; });
}

// The detach of a module: waits for every thread it started.
void wait_for_module_threads(ModuleHandle module) {
  std::unique_lock<std::mutex> guard(thread_lock);
  auto list = module_threads.find(module);
  if (list == module_threads.end()) return;
  thread_ended.wait(guard, [&] {
    return std::all_of(list->second.begin(), list->second.end(), [](const auto& r) { return r->ended; });
  });
  module_threads.erase(list);
}

}  // namespace

ModuleThread module_thread_start(ModuleHandle module, std::function<void()> body) {
  if (!module) module = module_main();
  std::lock_guard<std::mutex> guard(thread_lock);
  auto [list, first] = module_threads.try_emplace(module);
  if (first && module != module_main()) module_on_detach(module, [module] { wait_for_module_threads(module); });
  auto record = std::make_unique<ModuleThreadRecord>();
  record->module = module;
  ModuleThreadRecord* raw = record.get();
  try {
    std::thread([raw, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // the module's callable goes while the module is surely mapped
      std::lock_guard<std::mutex> done(thread_lock);
      raw->ended = true;
      thread_ended.notify_all();
      forget_if_done(raw);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  list->second.push_back(std::move(record));
  return raw;
}

bool module_thread_wait(ModuleThread thread, uint32_t timeout_ms) {
  if (!thread) return true;
  std::unique_lock<std::mutex> guard(thread_lock);
  return thread_ended.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return thread->ended; });
}

void module_thread_close(ModuleThread thread) {
  if (!thread) return;
  std::lock_guard<std::mutex> guard(thread_lock);
  thread->closed = true;
  forget_if_done(thread);
}
