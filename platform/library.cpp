// Outside libraries through the dynamic loader.
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/host.h"

// Each handle is a heap record owning one dlopen reference, which library_close gives up before
// freeing the record, so the handle is dead from then on.
struct LibraryRecord {
  void* handle;
};

LibraryHandle library_open(const std::string& name, ModuleHandle beside) {
  if (name.empty()) return nullptr;
  std::string path = name;
  // A folder goes in front because dlopen searches the system's paths for a name without a slash.
  if (name.find('/') == std::string::npos)
    path = (beside ? module_folder(beside) : host_program_folder()) + name;
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? new LibraryRecord{handle} : nullptr;
}

void* library_symbol(LibraryHandle library, const char* name) {
  return library && name ? dlsym(library->handle, name) : nullptr;
}

void library_close(LibraryHandle library) {
  if (!library) return;
  dlclose(library->handle);
  delete library;
}
