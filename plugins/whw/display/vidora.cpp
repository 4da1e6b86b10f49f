// The display plug-in: entry and registrations, host reset and BIOS init,
// the state blob, the status items.
//
// Ports: see PORTS below. Pages: 40 text VRAM, 41 CG window; 42-47, 56, 57
// graphics VRAM (their handler sets: gvram.cpp).
// Callbacks: on_reset vid_reset, on_bios_init vid_bios_init, on_tick
// vid_tick, on_state_save vid_state_save, on_state_load vid_state_load,
// on_exit vid_exit.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/whw/common/plugin_module.h"
#include "plugins/whw/display/cg.h"
#include "plugins/whw/display/vidora.h"
#include "plugins/whw/display/vidora_bios.h"
#include "plugins/whw/display/compose.h"
#include "plugins/whw/display/display_regs.h"
#include "plugins/whw/display/egc.h"
#include "plugins/whw/display/gdc.h"
#include "plugins/whw/display/gvram.h"
#include "plugins/whw/display/palette.h"
#include "plugins/whw/display/present.h"
#include "plugins/whw/display/tvram.h"
#include "plugins/whw/display/vidora_host.h"
#include "plugins/whw/display/vidora_setting.h"
#include "plugins/whw/display/vidora_setting_dialog.h"
#include "plugins/whw/include/whw_exports.h"

namespace {

constexpr const char* VERSION_TEXT = "Vidora/CRT 02/07/17 ryt";
// Appended to the base directory as it stands; no separator is put between the two.
constexpr const char* THUMBNAIL_NAME = "Save\\CpuSave_.bmp";

// A null handler means that direction is not registered: port 6Eh gets only an in handler here,
// port 64h only an out handler.
struct PortRow {
  uint32_t port;
  PortInFn in;
  PortOutFn out;
};

// In the order of registration.
constexpr PortRow PORTS[] = {
    {0x60, gdc_master_status, gdc_master_param},
    {0x62, gdc_master_read, gdc_master_command},
    {0xA0, gdc_slave_status, gdc_slave_param},
    {0xA2, gdc_slave_read, gdc_slave_command},
    {0x68, vid_mode_ff1_read, vid_mode_ff1_write},
    {0x6A, vid_mode_ff2_read, vid_mode_ff2_write},
    {0x6E, vid_read_6e, nullptr},
    {0x9A0, vid_mode_status_read, vid_mode_status_index},
    {0x9A8, vid_read_9a8, vid_write_9a8},
    {0x64, nullptr, vid_vsync_arm},
    {0xA8, palette_read_a8, palette_write_a8},
    {0xAA, palette_read_aa, palette_write_aa},
    {0xAC, palette_read_ac, palette_write_ac},
    {0xAE, palette_read_ae, palette_write_ae},
    {0x70, nullptr, vid_crtc_write<0>},
    {0x72, nullptr, vid_crtc_write<1>},
    {0x74, nullptr, vid_crtc_write<2>},
    {0x76, nullptr, vid_crtc_write<3>},
    {0x78, nullptr, vid_crtc_write<4>},
    {0x7A, nullptr, vid_crtc_write<5>},
    {0xA1, nullptr, cg_write_code2},
    {0xA3, nullptr, cg_write_code1},
    {0xA5, nullptr, cg_write_line},
    {0xA9, cg_read_data, cg_write_data},
    {0xA4, vid_read_display_page, vid_write_display_page},
    {0xA6, vid_read_access_page, vid_write_access_page},
    {0x7C, nullptr, grcg_write_mode},
    {0x7E, nullptr, grcg_write_tile},
};

struct Port16Row {
  uint32_t port;
  PortOut16Fn out;
};
// The template argument has to match the port of its row, because it fixes at compile time which
// port the handler serves.
constexpr Port16Row EGC_PORTS16[] = {
    {0x4A0, egc_write16<0x4A0>}, {0x4A2, egc_write16<0x4A2>}, {0x4A4, egc_write16<0x4A4>},
    {0x4A6, egc_write16<0x4A6>}, {0x4A8, egc_write16<0x4A8>}, {0x4AA, egc_write16<0x4AA>},
    {0x4AC, egc_write16<0x4AC>}, {0x4AE, egc_write16<0x4AE>},
};
// Bytes are registered at odd and even addresses, so either half of a 16-bit register can be
// written alone.
constexpr PortRow EGC_PORTS8[] = {
    {0x4A0, nullptr, egc_write8<0x4A0>}, {0x4A1, nullptr, egc_write8<0x4A1>},
    {0x4A2, nullptr, egc_write8<0x4A2>}, {0x4A3, nullptr, egc_write8<0x4A3>},
    {0x4A4, nullptr, egc_write8<0x4A4>}, {0x4A5, nullptr, egc_write8<0x4A5>},
    {0x4A6, nullptr, egc_write8<0x4A6>}, {0x4A7, nullptr, egc_write8<0x4A7>},
    {0x4A8, nullptr, egc_write8<0x4A8>}, {0x4A9, nullptr, egc_write8<0x4A9>},
    {0x4AA, nullptr, egc_write8<0x4AA>}, {0x4AB, nullptr, egc_write8<0x4AB>},
    {0x4AC, nullptr, egc_write8<0x4AC>}, {0x4AD, nullptr, egc_write8<0x4AD>},
    {0x4AE, nullptr, egc_write8<0x4AE>}, {0x4AF, nullptr, egc_write8<0x4AF>},
};

// INT 18h services, in the order of registration.
constexpr uint8_t CRT_BIOS_SERVICES[] = {
    0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x12, 0x13, 0x16, 0x1C, 0x1B, 0x1E, 0x14,
    0x1A, 0x30, 0x31, 0x40, 0x41, 0x42, 0x43, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4D,
};
constexpr uint32_t INT_VSYNC = 0x0A;
constexpr uint32_t INT_LIO_FIRST = 0xA0;
constexpr uint32_t INT_LIO_LAST = 0xAF;
constexpr uint32_t INT_LIO_SCREEN = 0xA1;
constexpr uint32_t INT_LIO_EXTRA = 0xCE;
constexpr uint32_t INT_CRT = 0x18;

// The second argument is the page's 64 KB bank: page 40 starts at A0000h, which shifted right by
// 16 gives Ah. The host's record is returned because the graphics pages are changed through it
// later.
MemoryPageRecord* map_page(HostBlock* host, uint32_t page, MemRead8Fn read8, MemRead16Fn read16, MemRead32Fn read32,
                           MemWrite8Fn write8, MemWrite16Fn write16, MemWrite32Fn write32) {
  return host->map_memory_page(1, page * MEMORY_PAGE_SIZE >> 16, 0, page, 0, 0, read8, read16, read32, write8, write16,
                               write32);
}

}  // namespace

// A null path becomes an empty one. The result counts the terminator, so an empty path returns 1.
WHW_EXPORT int SetPath(const char* ini_path) {
  vid_host.ini_path = ini_path ? ini_path : "";
  return static_cast<int>(vid_host.ini_path.size()) + 1;
}

// Rebuilds the host record, then registers callbacks, ports, BIOS services and memory pages with
// the host. The settings come from the ini path, so SetPath has to run first for them to be read
// from the right place.
WHW_EXPORT int DeviceEntry(HostBlock* host) {
  const MachineConfig* config = host->machine_config;
  // Nothing of an earlier host is kept, its peers included.
  std::string ini_path = vid_host.ini_path;
  // The assignment wipes the whole record, so the path from SetPath is saved before it and put
  // back after it.
  vid_host = VidoraHost{};
  vid_host.ini_path = ini_path;
  vid_host.block = host;
  vid_host.module = whw_module();
  vid_host.main_window = config->main_window;
  vid_host.status_texts = host->status_texts;
  vid_host.raise_master_irq = host->pic->raise_master_irq;
  vid_host.raise_slave_irq = host->pic->raise_slave_irq;
  vid_host.cpu_regs = host->cpu_regs;
  vid_host.read8_seg = host->read8_seg;
  vid_host.read16_seg = host->read16_seg;
  vid_host.write8_seg = host->write8_seg;
  vid_host.write16_seg = host->write16_seg;
  vid_host.read8 = host->read8;
  vid_host.read16 = host->read16;
  vid_host.write8 = host->write8;
  vid_host.write16 = host->write16;
  vid_host.main_memory = host->main_memory;

  host->on_reset(vid_reset);
  // With no_bios set, neither the BIOS init callback nor the interrupt services are registered;
  // ports, pages and the other callbacks still are.
  bool bios = config->no_bios == 0;
  if (bios) host->on_bios_init(vid_bios_init);

  for (const PortRow& row : PORTS) {
    if (row.in) host->set_in_handler(row.port, row.in);
    if (row.out) host->set_out_handler(row.port, row.out);
  }
  for (const Port16Row& row : EGC_PORTS16) host->set_out_handler16(row.port, row.out);
  for (const PortRow& row : EGC_PORTS8) host->set_out_handler(row.port, row.out);

  if (bios) {
    // Handlers are registered per vector and AH value. The VSYNC and LIO vectors do not use AH to
    // pick a service, so they are entered for all 256 values.
    for (uint32_t ah = 0; ah < 256; ++ah) {
      host->set_bios_handler(INT_VSYNC, ah, vid_bios_vsync);
      for (uint32_t vector = INT_LIO_FIRST; vector <= INT_LIO_LAST; ++vector)
        host->set_bios_handler(vector, ah, vector == INT_LIO_SCREEN ? vid_bios_lio_a1 : vid_bios_lio);
      host->set_bios_handler(INT_LIO_EXTRA, ah, vid_bios_lio);
    }
    // INT 18h is claimed only for the listed services; other AH values get no handler from this
    // plug-in.
    for (uint8_t ah : CRT_BIOS_SERVICES) host->set_bios_handler(INT_CRT, ah, vid_bios_crt);
  }

  map_page(host, CG_WINDOW_PAGE, cg_window_read8, cg_window_read16, cg_window_read32, cg_window_write8,
           cg_window_write16, cg_window_write32);
  map_page(host, TEXT_VRAM_PAGE, tvram_read8, tvram_read16, tvram_read32, tvram_write8, tvram_write16,
           tvram_write32);
  // The graphics pages start without handlers. Their records are kept in vid_gfx_pages so that a
  // handler set can be put in once the access mode is known.
  for (uint32_t i = 0; i < GRAPHICS_PAGE_COUNT; ++i)
    vid_gfx_pages[i] = map_page(host, GRAPHICS_PAGE_NUMBERS[i], nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

  host->on_tick(vid_tick);
  // The size registered here has to equal what vid_state_save writes, as the host learns the
  // length of the blob from this call.
  host->on_state_save(VIDORA_STATE_SIZE, vid_state_save);
  host->on_state_load(vid_state_load);
  host->on_exit(vid_exit);

  const char* base = config->base_directory;
  // The directory is a fixed-size field, so strnlen stops at its end even when a full field has no
  // terminator.
  vid_host.base_directory.assign(base, strnlen(base, MACHINE_CONFIG_PATH_SIZE));
  vid_host.thumbnail_path = vid_host.base_directory + THUMBNAIL_NAME;

  host->add_status_item(19, "Disp", vid_disp_item_click, vid_disp_item_text);
  host->add_status_item(18, "Sc.Cap", vid_capture_click, vid_capture_text);

  vid_settings = vid_config_read(vid_host.ini_path);
  vid_host.show_message = host->show_message;
  return 1;
}

// Takes the function tables of the peer devices, each of which may be absent. It must follow
// DeviceEntry, which would wipe these pointers along with the rest of the host record.
WHW_EXPORT int DeviceConect(HostBlock* host) {
  if (host->memory_switches) {
    vid_host.memory_switch_read = host->memory_switches->read;
    vid_host.memory_switch_write = host->memory_switches->write;
  }
  if (host->dip_switches) vid_host.dip_switch_read = host->dip_switches->read;
  return 1;
}

WHW_EXPORT int DeviceConfig(WhwWindow owner) { return vid_show_setting(owner); }

WHW_EXPORT int DeviceVer(char* out) {
  // snprintf cuts the text to DEVICE_VER_SIZE with its terminator included, so the length returned
  // is that of the text actually stored.
  std::snprintf(out, DEVICE_VER_SIZE, "%s", VERSION_TEXT);
  return static_cast<int>(std::strlen(out));
}
