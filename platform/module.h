// Module handles: what Win32 calls a module's instance handle. Each plug-in
// gets one when it is loaded (from its ELF constructor) and gives it back
// when it is unloaded (from its destructor); what the module registered
// with the layer is dropped then, so an unloaded plug-in leaves nothing
// behind that could call into its unmapped code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct ModuleRecord;  // opaque
using ModuleHandle = ModuleRecord*;

// The module that contains address (any function or object of it), found
// through the dynamic loader: its path and folder are taken now. A module
// attached twice gets its first handle again.
ModuleHandle module_attach(const void* address);
// Runs the drop actions the module registered (last registered first),
// drops its window classes with their windows, its timers, templates and
// bitmaps, and forgets the handle.
void module_detach(ModuleHandle module);

// The shared object's path and its folder (ending with '/').
std::string module_path(ModuleHandle module);
std::string module_folder(ModuleHandle module);

// A file named without a folder is looked for beside the module; a name
// with a folder is taken as given.
std::string module_file_beside(ModuleHandle module, const std::string& name);

// What undoes one registration of the module (a window class, a timer, a
// thread to be joined), run by module_detach. A null module runs nothing.
void module_on_detach(ModuleHandle module, std::function<void()> drop);

// The program's own module: never detached; "beside" it is the program folder.
ModuleHandle module_main();

// True when address (a function or object) lies in the module's shared object.
bool module_contains(ModuleHandle module, const void* address);

// The number of plug-in modules attached now.
int module_count();

// The module's file as the file system shows it: size and times in
// nanoseconds since 1970. False when the file cannot be found.
struct ModuleFileStat {
  uint64_t size;
  int64_t created_ns;  // the status change time: Linux keeps no birth time here
  int64_t accessed_ns;
  int64_t written_ns;
};
bool module_file_stat(ModuleHandle module, ModuleFileStat* stat);
