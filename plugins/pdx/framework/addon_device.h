// The shape every device object shares: its published interface first,
// then ComponentIface and DeviceIface, then its further interfaces, then
// its state. AddonDevice gives the defaults of both interfaces; a device
// overrides what its behaviour needs.
#pragma once

#include <cstdint>
#include <new>

#include "plugins/pdx/framework/addon_interfaces.h"

// The table's entries a device binds.
template <typename T>
T* addon_table_get(MachineTable** table, uint32_t index) {
  return table && *table ? (*table)->get<T>(index) : nullptr;
}

template <typename Self, typename Published, typename... More>
class AddonDevice : public Published, public ComponentIface, public DeviceIface, public More... {
 public:
  // Registers the instance with the host: its component under its class
  // id, then the object itself.
  AddonDevice(MachineTable** table, int32_t index, const ClassDescriptor* descriptors, int32_t descriptor_count)
      : table_(table), index_(index), descriptors_(descriptors), descriptor_count_(descriptor_count) {
    uint32_t id = descriptor()->id;
    if (auto* registry = addon_table_get<ComponentRegistry>(table_, MT_COMPONENTS))
      registry->register_component(id, static_cast<ComponentIface*>(this));
    if (auto* core = addon_table_get<MachineCore>(table_, MT_MACHINE_CORE))
      core->register_instance(id, static_cast<Published*>(this));
  }

  // The factory: instance 0, or null when there is no memory for it.
  static void* create(MachineTable** table) {
    void* memory = ::operator new(sizeof(Self), std::nothrow);
    if (!memory) return nullptr;
    return static_cast<Published*>(new (memory) Self(table, 0));
  }

  void PDX_CALL destroy(uint32_t flags) override {
    Self* self = static_cast<Self*>(this);
    self->~Self();
    if (flags & DESTROY_FREE) ::operator delete(self);
  }
  const ClassDescriptor* PDX_CALL descriptor() override {
    return &descriptors_[index_ >= 0 && index_ < descriptor_count_ ? index_ : 0];
  }
  void* PDX_CALL add_pages(PageSite*) override { return nullptr; }
  void PDX_CALL op_3() override {}
  void PDX_CALL op_4(uint32_t, uint32_t) override {}
  ComponentIface* PDX_CALL component_5() override { return this; }
  ComponentIface* PDX_CALL component_6() override { return this; }
  DeviceIface* PDX_CALL device() override { return this; }
  bool PDX_CALL serialize(HostStream*) override { return true; }
  void PDX_CALL set_index(int32_t number) override { number_ = number; }
  void PDX_CALL op_10(uint32_t) override {}
  uint32_t PDX_CALL op_11() override { return 0; }
  bool PDX_CALL on_event(int32_t) override { return false; }
  void PDX_CALL reset() override {}
  void PDX_CALL op_13() override {}
  void PDX_CALL attach() override {}
  void PDX_CALL op_15() override {}
  void PDX_CALL op_16() override {}
  void PDX_CALL op_17() override {}
  void PDX_CALL release() override {}

 protected:
  ~AddonDevice() = default;

  template <typename T>
  T* table_get(uint32_t index) const {
    return addon_table_get<T>(table_, index);
  }
  // Runs blocks(store) on the settings store opened for reading (mode 1)
  // or writing (mode 3), then releases the store.
  template <typename Blocks>
  void settings(uint32_t mode, Blocks blocks) {
    auto* core = table_get<MachineCore>(MT_MACHINE_CORE);
    SettingsStore* store = core ? core->open_settings(mode) : nullptr;
    if (!store) return;
    blocks(store);
    store->release();
  }

  MachineTable** table_;
  int32_t index_;
  int32_t number_ = 0;
  const ClassDescriptor* descriptors_;
  int32_t descriptor_count_;
};
