// What the display plug-in keeps of its host: the services it calls, the
// peers' switch tables and the paths it builds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/module.h"
#include "plugins/whw/include/host_block.h"

struct VidoraHost {
  HostBlock* block = nullptr;
  // The plug-in's module: its drawing thread is the module's, and the
  // pipeline goes when the module does. Null where no plug-in is loaded.
  ModuleHandle module = nullptr;
  WhwWindow main_window = 0;
  StatusTexts* status_texts = nullptr;
  RaiseIrqFn raise_master_irq = nullptr;
  RaiseIrqFn raise_slave_irq = nullptr;
  CpuRegisterBlock* cpu_regs = nullptr;
  uint8_t* main_memory = nullptr;
  Read8SegFn read8_seg = nullptr;
  Read16SegFn read16_seg = nullptr;
  Write8SegFn write8_seg = nullptr;
  Write16SegFn write16_seg = nullptr;
  MemRead8Fn read8 = nullptr;
  MemRead16Fn read16 = nullptr;
  MemWrite8Fn write8 = nullptr;
  MemWrite16Fn write16 = nullptr;
  ShowMessageFn show_message = nullptr;
  // Taken from the peers at DeviceConect; null: reads give 0, writes drop.
  SwitchReadFn memory_switch_read = nullptr;
  SwitchWriteFn memory_switch_write = nullptr;
  SwitchReadFn dip_switch_read = nullptr;
  std::string ini_path;
  std::string base_directory;  // ends with a separator
  std::string thumbnail_path;
};

extern VidoraHost vid_host;

uint8_t vid_read_memory_switch(uint32_t index);
void vid_write_memory_switch(uint32_t index, uint8_t value);
uint8_t vid_read_dip_switch(uint32_t index);
void vid_show_message(const char* text);
