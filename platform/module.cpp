// Module handles over the dynamic loader: the path of a shared object from
// dladdr on an address inside it.
#include "platform/module.h"

#include "platform/gui_module.h"
#include "platform/host.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// Keeps one record per attached shared object and uses the record's address as the handle.
// Attaching finds or adds the record, module_on_detach gathers undo actions in it, and detaching
// takes it off the list and runs them. The lock guards the list and the actions; base and path
// stay as they were set at attach and are read without it. The program's own record is outside the
// list, so it is not counted.
struct ModuleRecord {
  void* base;  // the loader's base address: one record per shared object
  std::string path;
  std::vector<std::function<void()>> drops;
};

namespace {

std::mutex module_lock;
// Held by pointer, so handles stay valid when the vector grows or another module is erased.
std::vector<std::unique_ptr<ModuleRecord>> modules;
// Its path stays empty, so module_path gives an empty string for it and module_file_stat returns
// false.
ModuleRecord main_module{nullptr, std::string(), {}};

}  // namespace

ModuleHandle module_attach(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return nullptr;
  std::lock_guard<std::mutex> guard(module_lock);
  for (const auto& record : modules)
    if (record->base == info.dli_fbase) return record.get();
  modules.push_back(std::make_unique<ModuleRecord>(ModuleRecord{info.dli_fbase, info.dli_fname, {}}));
  return modules.back().get();
}

void module_detach(ModuleHandle module) {
  std::unique_ptr<ModuleRecord> gone;
  {
    std::lock_guard<std::mutex> guard(module_lock);
    auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& r) { return r.get() == module; });
    // A null handle or the program's own is not in the list and ends here.
    if (it == modules.end()) return;
    // Taking ownership keeps the record alive, and the handle usable by the drop actions, until
    // this function returns.
    gone = std::move(*it);
    modules.erase(it);
  }
  // Outside the lock: a drop action may call back into the layer.
  for (auto drop = gone->drops.rbegin(); drop != gone->drops.rend(); ++drop) (*drop)();
  gui_module_unload(module);
}

ModuleHandle module_main() { return &main_module; }

std::string module_path(ModuleHandle module) { return module ? module->path : std::string(); }

std::string module_folder(ModuleHandle module) {
  if (module == &main_module) return host_program_folder();
  std::string path = module_path(module);
  size_t slash = path.rfind('/');
  // "/opt/a/b.so" gives "/opt/a/"; a path without a slash, or a null module, gives "./".
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string module_file_beside(ModuleHandle module, const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return module_folder(module) + name;
}

void module_on_detach(ModuleHandle module, std::function<void()> drop) {
  if (!module) return;
  std::lock_guard<std::mutex> guard(module_lock);
  // Actions given for the program's own module are stored but not run, as module_detach does not
  // find it.
  module->drops.push_back(std::move(drop));
}

bool module_contains(ModuleHandle module, const void* address) {
  Dl_info info{};
  // The program's record has a null base, so there is nothing to compare an address with.
  if (!module || module == &main_module || !address || dladdr(address, &info) == 0) return false;
  return info.dli_fbase == module->base;
}

int module_count() {
  std::lock_guard<std::mutex> guard(module_lock);
  return static_cast<int>(modules.size());
}

bool module_file_stat(ModuleHandle module, ModuleFileStat* stat_out) {
  struct stat st{};
  std::string path = module_path(module);
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  stat_out->size = static_cast<uint64_t>(st.st_size);
  stat_out->created_ns = ns(st.st_ctim);
  stat_out->accessed_ns = ns(st.st_atim);
  stat_out->written_ns = ns(st.st_mtim);
  return true;
}
