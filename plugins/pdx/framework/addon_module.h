// The add-on's side of the load protocol: its module object and
// information block, the class list, and the host's allocator.
#pragma once

#include <cstdint>

#include "platform/module.h"
#include "plugins/pdx/framework/addon_interfaces.h"

// Puts a class record at the front of the module's class list.
void addon_class_push(ClassRecord* record);
// Each add-on defines it: pushes its class records in its own order. It
// runs once when the add-on is mapped (static initialisers in several
// files have no fixed order).
void addon_push_classes();

// The add-on's module handle and its information block.
ModuleHandle addon_module();
const ModuleInfo* addon_module_info();
// The head of the class list.
ClassRecord* addon_classes();
// The module object while the add-on is loaded (null before and after).
ModuleObject* addon_module_object();

// The host's allocator, copied at load.
void addon_set_allocator(const HostAllocator& allocator);
void* addon_malloc(uint32_t size);
void addon_free(void* block);

// The host services of the last load (null before it).
HostServices* addon_host_services();
