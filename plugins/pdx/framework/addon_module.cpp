// The module object, INIT772 and what the add-on keeps of its host.
#include "plugins/pdx/framework/addon_module.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "plugins/pdx/framework/addon_window.h"

namespace {

constexpr const char* MAKER = "ryt";
constexpr uint32_t VERSION_SIGNATURE = 0xFEEF04BD;
constexpr uint32_t VERSION_STRUCT = 0x00010000;
constexpr uint32_t VERSION_FLAGS_MASK = 0x3F;
constexpr uint32_t VERSION_OS_WINDOWS32 = 0x00000004;
constexpr uint32_t VERSION_TYPE_DLL = 0x00000002;
// Seconds from 1601 to 1970, and FILETIME steps per second.
constexpr uint64_t FILETIME_EPOCH_SECONDS = 11644473600ull;
constexpr uint64_t FILETIME_STEPS_PER_SECOND = 10000000ull;
constexpr uint32_t LOW_BYTE = 0x00FF;
constexpr uint32_t SECOND_BYTE = 0xFF00;

ModuleHandle this_module;
ModuleInfo module_info;
ClassRecord* class_list;
ModuleObject* module_object;
HostServices* host_services;
HostAllocator allocator;

// The version resource says 2.78.
constexpr FixedFileInfo VERSION_INFO = {
    VERSION_SIGNATURE, VERSION_STRUCT, ADDON_VERSION, 0, ADDON_VERSION, 0, VERSION_FLAGS_MASK, 0,
    VERSION_OS_WINDOWS32, VERSION_TYPE_DLL, 0, 0, 0,
};

// Whole seconds and the remainder are converted apart, then split into two 32-bit halves. For
// 1500000000 ns the sum is 11644473601 * 10000000 + 5000000 = 116444736015000000 steps; anything
// below 100 ns is dropped.
FileTime file_time(int64_t ns) {
  uint64_t steps = (static_cast<uint64_t>(ns / 1000000000) + FILETIME_EPOCH_SECONDS) * FILETIME_STEPS_PER_SECOND +
                   static_cast<uint64_t>(ns % 1000000000) / 100;
  return {static_cast<uint32_t>(steps), static_cast<uint32_t>(steps >> 32)};
}

void fill_module_info() {
  std::memset(&module_info, 0, sizeof module_info);
  module_info.instance = this_module;
  module_info.maker = MAKER;
  module_info.version = ADDON_VERSION;
  // Points at the list head itself rather than the first record, so classes pushed later are seen
  // as well.
  module_info.classes = &class_list;
  std::string path = module_path(this_module);
  // A path that does not fit is left out rather than cut.
  if (path.size() < ADDON_PATH_SIZE) std::memcpy(module_info.path, path.c_str(), path.size() + 1);
  ModuleFileStat stat{};
  // If this fails, the find data keeps the zeros from the memset above.
  if (module_file_stat(this_module, &stat)) {
    FindData& find = module_info.find_data;
    find.attributes = FILE_ATTRIBUTE_ARCHIVE;
    find.creation_time = file_time(stat.created_ns);
    find.last_access_time = file_time(stat.accessed_ns);
    find.last_write_time = file_time(stat.written_ns);
    find.size_high = static_cast<uint32_t>(stat.size >> 32);
    find.size_low = static_cast<uint32_t>(stat.size);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
    // name.
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() < sizeof find.file_name) std::memcpy(find.file_name, name.c_str(), name.size() + 1);
  }
  module_info.version_info = VERSION_INFO;
}

class AddonModuleObject final : public ModuleObject {
 public:
  void PDX_CALL destroy(uint32_t flags) override {
    // The object was built by placement new in memory from ::operator new, so the destructor and
    // the release of the memory are separate steps, the second only on request.
    this->~AddonModuleObject();
    if (flags & DESTROY_FREE) ::operator delete(this);
  }
  ModuleInfo* PDX_CALL info() override { return &module_info; }
};
static_assert(sizeof(AddonModuleObject) == 4);

__attribute__((constructor)) void addon_module_load() {
  this_module = module_attach(reinterpret_cast<const void*>(&addon_module_load));
  addon_push_classes();
}

__attribute__((destructor)) void addon_module_unload() {
  module_detach(this_module);
  this_module = nullptr;
}

}  // namespace

// The last record pushed is walked first. A record must be pushed only once: a second push would
// close the list into a ring, and the mask loop in INIT772 would never end.
void addon_class_push(ClassRecord* record) {
  record->next = class_list;
  class_list = record;
}

ModuleHandle addon_module() { return this_module; }
// The address is valid from the start, so descriptor tables can take it in static initialisers,
// before INIT772 fills the block.
const ModuleInfo* addon_module_info() { return &module_info; }
ClassRecord* addon_classes() { return class_list; }
ModuleObject* addon_module_object() { return module_object; }
HostServices* addon_host_services() { return host_services; }

void addon_set_allocator(const HostAllocator& host_allocator) { allocator = host_allocator; }

// Before the host gave its allocator (a page built by a test) the C heap serves.
void* addon_malloc(uint32_t size) { return allocator.malloc ? allocator.malloc(size) : std::malloc(size); }
// A block must go back to the allocator it came from, so one taken from the C heap must be freed
// before the host's allocator is set.
void addon_free(void* block) {
  if (allocator.free)
    allocator.free(block);
  else
    std::free(block);
}

// With a host this loads the add-on; with a null host it unloads it, which fails if no module
// object exists.
extern "C" __attribute__((visibility("default"))) bool INIT772(uint32_t magic, AddonHost* host) {
  if (magic != INIT772_MAGIC) return false;
  if (!host) {
    if (!module_object) return false;
    addon_unregister_classes();
    module_object->destroy(DESTROY_FREE);
    module_object = nullptr;
    return true;
  }
  host->slot_5();
  host_services = host->services();
  host_services->slot_3();
  addon_set_allocator(*host_services->allocator());
  host_services->slot_10();
  host_services->slot_8();
  // A repeated load keeps the existing object and its information block.
  if (!module_object) {
    fill_module_info();
    if (void* memory = ::operator new(sizeof(AddonModuleObject), std::nothrow))
      module_object = new (memory) AddonModuleObject();
  }
  addon_register_classes();
  if (host->interface_version(0) != HOST_IF_VERSION) return false;
  uint32_t flags = host->machine_flags();
  // The bits must be common to the machine and all classes together. With flags 0x0103 and masks
  // 0x0101 and 0x0102, 0x0100 remains; its low byte is 0, so the load is refused although each
  // class alone would match.
  for (ClassRecord* record = class_list; record; record = record->next) flags &= record->mask;
  if ((flags & LOW_BYTE) == 0 || (flags & SECOND_BYTE) == 0) return false;
  host->register_module(module_object);
  return true;
}
