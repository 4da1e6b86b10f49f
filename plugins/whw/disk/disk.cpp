// The disk plug-in: its objects, its exports and what DeviceEntry
// registers.
//
// Callbacks: on_reset disk_reset, on_bios_init disk_bios_init, on_state_save
// (1053, disk_state_save), on_state_load disk_state_load, on_exit disk_exit,
// on_tick disk_tick. BIOS: INT 1Bh (every AH) disk_bios_int1b, INT 13h and
// 12h (every AH) disk_fdc_irq_bios. Status items 4 "FDD1" and 5 "FDD2".
// Published: disk_service_table.
#include "plugins/whw/disk/disk.h"

#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "plugins/whw/disk/disk_bios.h"
#include "plugins/whw/disk/disk_config.h"
#include "plugins/whw/disk/disk_page.h"
#include "plugins/whw/disk/disk_setting_dialog.h"
#include "plugins/whw/include/whw_exports.h"

// disk_static_init, run by disk_load further down, assigns to these records. Statics in one source
// file are constructed in order of definition, so the records have to stay above disk_load.
DiskPlugin disk;
DiskServiceTable disk_service_table;

namespace {

Dma8237 disk_dma;
Upd765 disk_fdc;
FloppyDrive disk_drives[FDD_DRIVES];
HardDiskUnit disk_hd_units[HDD_UNITS];

constexpr const char* VERSION_TEXT = "DISK 02/01/25 ryt";
constexpr uint32_t INT_DISK_BIOS = 0x1B;
constexpr uint32_t INT_FDC_1M = 0x13;
constexpr uint32_t INT_FDC_640K = 0x12;
constexpr uint32_t BIOS_AH_VALUES = 256;
constexpr uint32_t STATUS_ITEM_FDD1 = 4;
constexpr uint32_t STATUS_ITEM_FDD2 = 5;
// Classes the disk BIOS serves itself: hard disks and floppies.
constexpr uint8_t OWN_CLASSES[] = {0x00, 0x10, 0x30, 0x70, 0x80, 0x90, 0xB0};
constexpr int NT_CLASS = 2;  // Windows NT 4 and later

// The host's handler type carries a value but no port number, so the port is a template argument
// and each port gets a function of its own.
template <uint16_t PORT>
void WHW_CALL dma_out(uint8_t value) {
  i8237_port_write(disk_dma, PORT, value);
}
template <uint16_t PORT>
uint8_t WHW_CALL dma_in() {
  return i8237_port_read(disk_dma, PORT);
}
template <uint16_t PORT>
void WHW_CALL fdc_out(uint8_t value) {
  // Held for the whole port access, since a controller command may work on a drive that the
  // settings page could otherwise close meanwhile. The DMA handlers above take no lock.
  DiskDriveLock lock;
  upd765_port_write(disk_fdc, PORT, value);
}
template <uint16_t PORT>
uint8_t WHW_CALL fdc_in() {
  DiskDriveLock lock;
  return upd765_port_read(disk_fdc, PORT);
}

struct OutPort {
  uint16_t port;
  PortOutFn handler;
};
struct InPort {
  uint16_t port;
  PortInFn handler;
};

// In the order they are registered.
constexpr OutPort DMA_OUT_PORTS[] = {
    {0x01, dma_out<0x01>},
    {0x03, dma_out<0x03>},
    {0x27, dma_out<0x27>},
    {0x05, dma_out<0x05>},
    {0x07, dma_out<0x07>},
    {0x21, dma_out<0x21>},
    {0x09, dma_out<0x09>},
    {0x0B, dma_out<0x0B>},
    {0x23, dma_out<0x23>},
    {0x0D, dma_out<0x0D>},
    {0x0F, dma_out<0x0F>},
    {0x25, dma_out<0x25>},
    {0x11, dma_out<0x11>},
    {0x17, dma_out<0x17>},
    {0x13, dma_out<0x13>},
    {0x15, dma_out<0x15>},
    {0x1F, dma_out<0x1F>},
    {0x1D, dma_out<0x1D>},
    {0x19, dma_out<0x19>},
    {0x1B, dma_out<0x1B>},
    {0x29, dma_out<0x29>},
    {0x439, dma_out<0x439>},
};
// Shorter than the write list: 13h, 15h, 17h, 19h, 1Dh, 1Fh and 29h get no read handler.
constexpr InPort DMA_IN_PORTS[] = {
    {0x11, dma_in<0x11>},
    {0x1B, dma_in<0x1B>},
    {0x01, dma_in<0x01>},
    {0x03, dma_in<0x03>},
    {0x27, dma_in<0x27>},
    {0x05, dma_in<0x05>},
    {0x07, dma_in<0x07>},
    {0x21, dma_in<0x21>},
    {0x09, dma_in<0x09>},
    {0x0B, dma_in<0x0B>},
    {0x23, dma_in<0x23>},
    {0x0D, dma_in<0x0D>},
    {0x0F, dma_in<0x0F>},
    {0x25, dma_in<0x25>},
    {0x439, dma_in<0x439>},
};
constexpr OutPort FDC_OUT_PORTS[] = {
    {0x92, fdc_out<0x92>},
    {0xCA, fdc_out<0xCA>},
    {0x94, fdc_out<0x94>},
    {0xCC, fdc_out<0xCC>},
    {0xBE, fdc_out<0xBE>},
    {0x4BE, fdc_out<0x4BE>},
};
// Ports 90h and C8h are registered for reading only; the other six appear in both lists.
constexpr InPort FDC_IN_PORTS[] = {
    {0x90, fdc_in<0x90>},
    {0xC8, fdc_in<0xC8>},
    {0x92, fdc_in<0x92>},
    {0xCA, fdc_in<0xCA>},
    {0x94, fdc_in<0x94>},
    {0xCC, fdc_in<0xCC>},
    {0xBE, fdc_in<0xBE>},
    {0x4BE, fdc_in<0x4BE>},
};

// Modes, letters and kinds of section DISK.
void take_drive_settings(const DiskConfig& config) {
  // Copies just the three configured fields. real_media and real_write_protect are left alone, so
  // rereading the section at a reset or after the dialog does not disturb them.
  for (uint32_t i = 0; i < DISK_FDD_SETTINGS; ++i) {
    disk.settings[i].image_mode = config.drives[i].image_mode;
    disk.settings[i].drive_letter = config.drives[i].drive_letter;
    disk.settings[i].drive_kind = config.drives[i].drive_kind;
  }
}

// "  FDD1 : Image file", "  HDD2 : None": a drive's name, then what it is.
void show_drive(const char* kind, uint32_t number, const std::string& text) {
  disk.show_message(("  " + std::string(kind) + std::to_string(number) + " : " + text).c_str());
}

// The objects are built when the loader maps the plug-in, after the
// records above exist.
struct DiskLoad {
  DiskLoad() { disk_static_init(); }
} disk_load;

}  // namespace

std::recursive_mutex& disk_drive_mutex() {
  // Built on first use and not destroyed, so the lock works before this file's statics are ready
  // and while the plug-in is being unloaded. It is recursive, so a thread holding it may enter
  // code that locks again.
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

void disk_static_init() {
  // Wipes the whole record, pointers included, so it has to come before the wiring below. Anything
  // set by SetPath or DeviceEntry is lost if this runs again.
  disk = DiskPlugin{};
  disk_dma = Dma8237{};
  disk_fdc = Upd765{};
  disk_service_table = DiskServiceTable{};
  disk.dma = &disk_dma;
  disk.fdc = &disk_fdc;
  for (uint32_t i = 0; i < FDD_DRIVES; ++i) {
    FloppyDrive& d = disk_drives[i];
    d.medium = HOST_FILE_NONE;
    d.label[0] = 0;
    d.path.clear();
    d.image_kind = FDD_IMAGE_NONE;
    d.wfd_revision = d.data_offset = 0;
    d.write_protect = d.cylinder = d.head = d.slot = 0;
    d.index = i;
    d.bios_command = 0;
    // The drive is given the addresses of the register copy and the controller, which works
    // because both are statics that do not move.
    fdd_init_media(d, &disk.regs_copy, &disk_fdc);
    disk.drives[i] = &d;
  }
  for (uint32_t i = 0; i < HDD_UNITS; ++i) {
    disk_hd_units[i] = HardDiskUnit{};
    disk_hd_units[i].file = HOST_FILE_NONE;
    disk_hd_units[i].index = i;
    disk.hd_units[i] = &disk_hd_units[i];
  }
  // The controller is wired to drives 0 and 1 only, though disk.drives lists all FDD_DRIVES of
  // them.
  disk_fdc.drives[0] = &disk_drives[0];
  disk_fdc.drives[1] = &disk_drives[1];
  disk_fdc.dma = &disk_dma;
}

// Lets another plug-in serve a device class, the high four bits of da_ua. A5h gives class A0h and
// slot 10; 15h gives class 10h, which this BIOS serves itself, and is refused. Returns 1 if the
// handler was stored and 0 if not.
int WHW_CALL disk_register_da_handler(uint8_t da_ua, DaHandlerFn handler) {
  uint8_t cls = da_ua & 0xF0;
  for (uint8_t own : OWN_CLASSES)
    if (cls == own) return 0;
  DaHandlerFn& slot = disk_service_table.handlers[cls >> 4];
  // The first handler registered for a class keeps it; a later one is turned down, not swapped in.
  if (slot) return 0;
  slot = handler;
  return 1;
}

// Rereads the settings and resets both controllers, then lists the drives on the host's message
// line. It needs the path from SetPath and the message function from DeviceEntry.
void WHW_CALL disk_reset() {
  DiskConfig config;
  disk_config_read(config, disk.ini_path);
  disk_bios_forget_call();
  DiskDriveLock lock;
  // The images chosen on the page while the host ran are in the section:
  // the page writes them as it changes them.
  for (uint32_t i = 0; i < DISK_IMAGE_PATHS; ++i) disk.image_path[i] = config.image_paths[i];
  take_drive_settings(config);
  i8237_reset(disk_dma);
  upd765_reset(disk_fdc);
  disk.show_message("DISK");
  for (uint32_t i = 0; i < DISK_FDD_SETTINGS; ++i) disk.insert_delay[i] = 0;
  disk.fd_wait = config.fd_wait;
  disk.is_nt = host_os_class() >= NT_CLASS ? 1 : 0;
  for (uint32_t i = 0; i < DISK_FDD_SETTINGS; ++i)
    show_drive("FDD", i + 1, disk.settings[i].image_mode ? "Image file" : "Drive-" + disk.settings[i].drive_letter);
  for (uint32_t i = 0; i < HDD_UNITS; ++i) {
    // The first two paths belong to the floppies, so hard disk 0 is entry 2 and hard disk 1 entry
    // 3.
    const std::string& path = disk.image_path[2 + i];
    // Opened just to measure the size for the message and closed again; the unit's own file is not
    // touched here. A negative size shows as "None", while an existing empty image shows as "0
    // Bytes".
    int file = path.empty() ? HOST_FILE_NONE : host_file_open(path, HostFileOpen::RegularRead);
    int64_t size = host_file_size(file);
    host_file_close(file);
    show_drive("HDD", i + 1, size >= 0 ? std::to_string(size) + " Bytes" : "None");
  }
}

void WHW_CALL disk_exit() {
  // Joined before the lock is taken: a worker waiting for the lock could not finish while this
  // thread held it and waited for the worker.
  disk_bios_join_worker();
  DiskDriveLock lock;
  fdd_close(disk_drives[0]);
  fdd_close(disk_drives[1]);
  for (HardDiskUnit& unit : disk_hd_units) hdd_close(unit);
  disk.bios_ready = 0;
  disk_page_refresh();
  // Drops the copied entries of another plug-in's table, so that nothing here calls into it after
  // the exit.
  disk.fullscreen_table = FullscreenTable{};
}

WHW_EXPORT int SetPath(const char* ini_path) {
  // A null path becomes an empty string. The path is kept because resets and the settings dialog
  // read the section again from it.
  disk.ini_path = ini_path ? ini_path : "";
  DiskConfig config;
  disk_config_read(config, disk.ini_path);
  for (uint32_t i = 0; i < DISK_IMAGE_PATHS; ++i) disk.image_path[i] = config.image_paths[i];
  take_drive_settings(config);
  // Gives starting values to the two fields that take_drive_settings does not fill.
  for (DriveSetting& s : disk.settings) {
    s.real_media = 0;
    s.real_write_protect = 1;
  }
  return 1;
}

// Copies the host's services first and registers callbacks and ports after, so a handler finds
// them in place. The host block and its pic must be present; a missing scheduler is allowed and
// leaves charge_cpu_time null.
WHW_EXPORT int DeviceEntry(HostBlock* host) {
  disk.host = host;
  disk.cpu_regs = host->cpu_regs;
  disk.machine_config = host->machine_config;
  disk.read8_seg = host->read8_seg;
  disk.read16_seg = host->read16_seg;
  disk.read32_seg = host->read32_seg;
  disk.write8_seg = host->write8_seg;
  disk.write16_seg = host->write16_seg;
  disk.write32_seg = host->write32_seg;
  disk.raise_slave_irq = host->pic->raise_slave_irq;
  disk.bios_wait = host->bios_wait;
  disk.action_queue = host->action_queue;
  disk.charge_cpu_time = host->scheduler ? host->scheduler->charge_cpu_time : nullptr;
  disk_dma.read8 = host->read8;
  disk_dma.write8 = host->write8;
  disk_fdc.raise_slave_irq = host->pic->raise_slave_irq;
  for (HardDiskUnit& unit : disk_hd_units) unit.regs = host->cpu_regs;

  host->on_reset(disk_reset);
  host->on_bios_init(disk_bios_init);
  host->on_state_save(DISK_STATE_SIZE, disk_state_save);
  host->on_state_load(disk_state_load);
  host->on_exit(disk_exit);
  // The host keeps a handler for each AH value, so one function is entered 256 times, for AH 00h
  // to FFh, and has to tell the services apart itself.
  for (uint32_t ah = 0; ah < BIOS_AH_VALUES; ++ah) host->set_bios_handler(INT_DISK_BIOS, ah, disk_bios_int1b);
  for (uint32_t ah = 0; ah < BIOS_AH_VALUES; ++ah) {
    host->set_bios_handler(INT_FDC_1M, ah, disk_fdc_irq_bios);
    host->set_bios_handler(INT_FDC_640K, ah, disk_fdc_irq_bios);
  }
  for (const OutPort& p : DMA_OUT_PORTS) host->set_out_handler(p.port, p.handler);
  for (const InPort& p : DMA_IN_PORTS) host->set_in_handler(p.port, p.handler);
  for (const OutPort& p : FDC_OUT_PORTS) host->set_out_handler(p.port, p.handler);
  for (const InPort& p : FDC_IN_PORTS) host->set_in_handler(p.port, p.handler);
  host->on_tick(disk_tick);
  host->add_status_item(STATUS_ITEM_FDD1, "FDD1", disk_fdd_item_click<0>, disk_fdd_item_text<0>);
  host->add_status_item(STATUS_ITEM_FDD2, "FDD2", disk_fdd_item_click<1>, disk_fdd_item_text<1>);
  disk_service_table.register_handler = disk_register_da_handler;
  // Emptied before the table's address is given to the host on the next line, so other plug-ins
  // find free slots and a working register_handler. Running DeviceEntry again would discard their
  // registrations.
  for (DaHandlerFn& handler : disk_service_table.handlers) handler = nullptr;
  host->disk_service_table = &disk_service_table;
  disk.show_message = host->show_message;
  return 1;
}

WHW_EXPORT int DeviceConect(HostBlock* host) {
  // Copied by value, so later changes to the publisher's table are not seen here. A table nobody
  // published leaves the copy as it was, which is empty after disk_static_init.
  if (host->fullscreen_table) disk.fullscreen_table = *host->fullscreen_table;
  if (host->fullscreen_query) disk.fullscreen_query = *host->fullscreen_query;
  if (host->memory_switches) disk.memory_switches = *host->memory_switches;
  return 1;
}

// The settings dialog changes the drives' kinds, never the mounted images.
WHW_EXPORT int DeviceConfig(WhwWindow parent) {
  int result = disk_setting_dialog(parent);
  DiskConfig config;
  // The section is read back whatever the dialog returned, so the file decides the settings in
  // use. The image paths read with it are ignored.
  disk_config_read(config, disk.ini_path);
  take_drive_settings(config);
  disk_page_refresh();
  return result;
}

WHW_EXPORT int DeviceVer(char* out) {
  // The caller's buffer must hold DEVICE_VER_SIZE bytes. A longer text would be cut to fit with
  // its terminator, and the returned length is that of the text actually written.
  std::snprintf(out, DEVICE_VER_SIZE, "%s", VERSION_TEXT);
  return static_cast<int>(std::strlen(out));
}

WHW_EXPORT WhwWindow FastGUI(WhwWindow tab, int index) { return disk_fast_gui(tab, index); }
