// Modules: what owns registered window classes, menu and dialog templates
// and bitmaps, like an instance handle. The program is one module; a host
// that loads plug-ins into one process gives each its own. Any non-zero
// value names a module (a loader may pass the address of its own record);
// unloading one drops everything it registered.
#pragma once

#include <cstdint>

using ModuleHandle = uintptr_t;

// The program's own module.
constexpr ModuleHandle GUI_MODULE_MAIN = 1;
inline ModuleHandle gui_module_main() { return GUI_MODULE_MAIN; }

// What a module registers is found by the module and the resource id.
struct ModuleKey {
  ModuleHandle module;
  int id;
  auto operator<=>(const ModuleKey&) const = default;
};

// Drops the module's window classes, templates and bitmaps.
void gui_module_unload(ModuleHandle module);
