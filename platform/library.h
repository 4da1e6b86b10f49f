// Outside libraries (LoadLibrary and GetProcAddress): opened privately, so
// two modules that carry the same code never bind to each other's symbols.
#pragma once

#include <string>

#include "platform/module.h"

struct LibraryRecord;  // opaque
using LibraryHandle = LibraryRecord*;

// An empty name means no library (never the program itself). A name
// without a folder is looked for beside the module that asks (the program's
// folder for a null module), never in the current folder or the system's
// search path. Null when it cannot be loaded.
LibraryHandle library_open(const std::string& name, ModuleHandle beside);
// The address of an exported name; null when absent.
void* library_symbol(LibraryHandle library, const char* name);
void library_close(LibraryHandle library);
