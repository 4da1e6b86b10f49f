// A plug-in's load and unload (what DllMain does on Windows): the handle
// of this shared object is taken when the loader maps it, and everything
// registered with it is dropped when the loader unmaps it.
#include "plugins/whw/common/plugin_module.h"

namespace {

ModuleHandle this_module;

__attribute__((constructor)) void whw_module_load() {
  this_module = module_attach(reinterpret_cast<const void*>(&whw_module_load));
}

__attribute__((destructor)) void whw_module_unload() {
  module_detach(this_module);
  this_module = nullptr;
}

}  // namespace

ModuleHandle whw_module() { return this_module; }
