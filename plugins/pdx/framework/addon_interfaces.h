// What an add-on hands the Pilvox host: the module object and its
// information block, the class records and descriptors, and the two
// interfaces of every device object. Host-read layouts keep their offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugins/pdx/framework/pilvox_host.h"

// A Win32 FILETIME, in 100 ns steps since 1601.
struct FileTime {
  uint32_t low;
  uint32_t high;
};

// The find data of the add-on's own file, in Win32's field order.
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
struct FindData {
  uint32_t attributes;
  FileTime creation_time;
  FileTime last_access_time;
  FileTime last_write_time;
  uint32_t size_high;
  uint32_t size_low;
  uint32_t reserved0;
  uint32_t reserved1;
  char file_name[260];
  char alternate_file_name[14];
};
static_assert(offsetof(FindData, last_write_time) == 20);
static_assert(offsetof(FindData, size_low) == 32);
static_assert(offsetof(FindData, file_name) == 44);
static_assert(offsetof(FindData, alternate_file_name) == 304);
static_assert(sizeof(FindData) == 320);

// The fixed part of a version resource.
struct FixedFileInfo {
  uint32_t signature;
  uint32_t struct_version;
  uint32_t file_version_ms;
  uint32_t file_version_ls;
  uint32_t product_version_ms;
  uint32_t product_version_ls;
  uint32_t file_flags_mask;
  uint32_t file_flags;
  uint32_t file_os;
  uint32_t file_type;
  uint32_t file_subtype;
  uint32_t file_date_ms;
  uint32_t file_date_ls;
};
static_assert(offsetof(FixedFileInfo, file_os) == 32);
static_assert(sizeof(FixedFileInfo) == 52);

struct ClassRecord;

constexpr uint32_t ADDON_VERSION = 0x0002004E;  // 2.78
constexpr uint32_t ADDON_PATH_SIZE = 260;

struct ModuleInfo {
  void* instance;
  const char* maker;
  uint32_t version;
  ClassRecord** classes;
  char path[ADDON_PATH_SIZE];
  FindData find_data;
  FixedFileInfo version_info;
};
static_assert(offsetof(ModuleInfo, maker) == 0x04);
static_assert(offsetof(ModuleInfo, version) == 0x08);
static_assert(offsetof(ModuleInfo, classes) == 0x0C);
static_assert(offsetof(ModuleInfo, path) == 0x10);
static_assert(offsetof(ModuleInfo, find_data) == 0x114);
static_assert(offsetof(ModuleInfo, version_info) == 0x254);
static_assert(sizeof(ModuleInfo) == 0x288);

// destroy flags
constexpr uint32_t DESTROY_FREE = 0x01;

struct ModuleObject {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual ModuleInfo* PDX_CALL info() = 0;
};

// A factory builds instance 0 of its class; null when out of memory.
using ClassFactoryFn = void* (*)(MachineTable** table);

struct ClassRecord {
  uint32_t id;
  uint32_t mask;
  uint32_t count;
  ClassFactoryFn factory;
  ClassRecord* next;
};
static_assert(offsetof(ClassRecord, mask) == 0x04);
static_assert(offsetof(ClassRecord, factory) == 0x0C);
static_assert(offsetof(ClassRecord, next) == 0x10);

struct ClassDescriptor {
  uint32_t id;
  const ModuleInfo* module;
  const char* name;
  const char* key;
};
static_assert(offsetof(ClassDescriptor, name) == 8 && sizeof(ClassDescriptor) == 16);

struct DeviceIface;

// Slots 0-11 of both interfaces are the same operations: a device that
// implements them once serves both.
struct ComponentIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual const ClassDescriptor* PDX_CALL descriptor() = 0;
  virtual void* PDX_CALL add_pages(PageSite* site) = 0;
  virtual void PDX_CALL op_3() = 0;
  virtual void PDX_CALL op_4(uint32_t a, uint32_t b) = 0;
  virtual ComponentIface* PDX_CALL component_5() = 0;
  virtual ComponentIface* PDX_CALL component_6() = 0;
  virtual DeviceIface* PDX_CALL device() = 0;
  virtual bool PDX_CALL serialize(HostStream* stream) = 0;
  virtual void PDX_CALL set_index(int32_t index) = 0;
  virtual void PDX_CALL op_10(uint32_t a) = 0;
  virtual uint32_t PDX_CALL op_11() = 0;
  virtual bool PDX_CALL on_event(int32_t code) = 0;
};

struct DeviceIface {
  virtual void PDX_CALL destroy(uint32_t flags) = 0;
  virtual const ClassDescriptor* PDX_CALL descriptor() = 0;
  virtual void* PDX_CALL add_pages(PageSite* site) = 0;
  virtual void PDX_CALL op_3() = 0;
  virtual void PDX_CALL op_4(uint32_t a, uint32_t b) = 0;
  virtual ComponentIface* PDX_CALL component_5() = 0;
  virtual ComponentIface* PDX_CALL component_6() = 0;
  virtual DeviceIface* PDX_CALL device() = 0;
  virtual bool PDX_CALL serialize(HostStream* stream) = 0;
  virtual void PDX_CALL set_index(int32_t index) = 0;
  virtual void PDX_CALL op_10(uint32_t a) = 0;
  virtual uint32_t PDX_CALL op_11() = 0;
  virtual void PDX_CALL reset() = 0;
  virtual void PDX_CALL op_13() = 0;
  virtual void PDX_CALL attach() = 0;
  virtual void PDX_CALL op_15() = 0;
  virtual void PDX_CALL op_16() = 0;
  virtual void PDX_CALL op_17() = 0;
  virtual void PDX_CALL release() = 0;
};

// Codes the host passes to on_event.
enum HostEventCode : int32_t {
  EVENT_POWER_ON = 4,
  EVENT_POWER_ON_ALT = -4,
  EVENT_DISPLAY_START = 6,
  EVENT_MEMORY_MAP = 15,
  EVENT_ATTACH = 16,
  EVENT_MODE_RELOAD = 28,
  EVENT_DISPLAY_REFRESH = 44,
  EVENT_OPEN = 38,
  EVENT_CLOSE = -38,
  EVENT_MODEM_REFRESH = 50,
  EVENT_BIOS_WAIT_CLEAR = -75,
  EVENT_BIOS_RESET_BYTES = -76,
  EVENT_BIOS_RESET_WORDS = -77,
  EVENT_DEVICE_RESET = -78,
};

// The add-on's single export.
extern "C" bool INIT772(uint32_t magic, AddonHost* host);
