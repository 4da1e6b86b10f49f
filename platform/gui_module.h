// Modules own the window classes, menu and dialog templates and bitmaps
// they register, like an instance handle. The program is one module; each
// plug-in loaded into a process is another; detaching one drops everything
// it registered.
#pragma once

#include <compare>

#include "platform/module.h"

// The program's own module.
inline ModuleHandle gui_module_main() { return module_main(); }

// What a module registers is found by the module and the resource id.
struct ModuleKey {
  ModuleHandle module;
  int id;
  auto operator<=>(const ModuleKey&) const = default;
};

// Drops the module's window classes, templates and bitmaps.
void gui_module_unload(ModuleHandle module);
