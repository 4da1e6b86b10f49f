// The hard-disk units of the disk plug-in: image geometry, the BIOS
// commands, booting and new images.
#include "plugins/whw/disk/hdd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "plugins/whw/disk/disk.h"
#include "plugins/whw/disk/disk_bios.h"
#include "plugins/whw/disk/disk_image_file.h"

namespace {

constexpr char WHD_SIGNATURE[] = "KvrHDDIMAGE.R0";
constexpr uint32_t WHD_SIGNATURE_COMPARED = 15;  // with its NUL
constexpr uint32_t WHD_COMMENT = 0x10;
constexpr uint32_t WHD_HEADER_SIZE = 0x110;
constexpr uint32_t WHD_CYLINDERS = 0x114;
constexpr uint32_t WHD_HEADS = 0x118;
constexpr uint32_t WHD_SECTORS = 0x11A;
constexpr uint32_t WHD_SECTOR_SIZE = 0x11C;
constexpr uint32_t WHD_HEADER = 512;
constexpr const char* WHD_NEW_COMMENT = "New HD Image";
constexpr uint32_t NEW_HEADS = 8;
constexpr uint32_t NEW_SECTORS = 32;
constexpr uint32_t NEW_SECTOR_SIZE = 512;
constexpr uint32_t NEW_CYLINDERS_PER_MB = 8;
// 8 × 32 × 512 = 131,072 bytes, so eight cylinders make exactly one megabyte.
constexpr uint32_t NEW_CYLINDER_BYTES = NEW_HEADS * NEW_SECTORS * NEW_SECTOR_SIZE;
constexpr uint32_t HDI_DATA = 4096;
constexpr uint32_t HDI_MARK = 8;
constexpr uint32_t HDI_SECTOR_SIZE = 0x10;
constexpr uint32_t HDI_SECTORS = 0x14;
constexpr uint32_t HDI_HEADS = 0x18;
constexpr uint32_t HDI_CYLINDERS = 0x1C;
constexpr uint8_t KHD_HEADS = 8;
constexpr uint8_t KHD_SECTORS = 33;
constexpr uint16_t KHD_SECTOR_SIZE = 256;
constexpr uint32_t KHD_DATA = 256;
constexpr uint32_t SECTOR_SIZE_MAX = 8192;

// BIOS work area.
constexpr uint32_t WORK_UNITS_READY = 0x55D;
constexpr uint32_t WORK_BOOT_DEVICE = 0x584;
constexpr uint16_t BOOT_SEGMENT = 0x1FC0;
constexpr uint32_t BOOT_BYTES = 1024;

// Commands (low nibble of AH).
constexpr uint32_t HDD_VERIFY = 1;
constexpr uint32_t HDD_WRITE_2 = 2;
constexpr uint32_t HDD_INITIALIZE = 3;
constexpr uint32_t HDD_SENSE = 4;
constexpr uint32_t HDD_WRITE = 5;
constexpr uint32_t HDD_READ = 6;
constexpr uint32_t HDD_RECALIBRATE = 7;
constexpr uint32_t HDD_FORMAT = 13;
constexpr uint32_t HDD_RETRACT = 14;
constexpr uint8_t AH_COMMAND = 0x0F;
constexpr uint8_t AH_EXTENDED_SENSE = 0x84;
constexpr uint8_t AH_OK = 0x00;
constexpr uint8_t AH_EQUIPMENT_CHECK = 0x40;
// Combined with the command nibble: a read (6) on a unit without an image answers 96h.
constexpr uint8_t AH_NOT_READY = 0x90;
constexpr uint8_t DA_CLASS_LOGICAL = 0x00;
constexpr uint8_t DA_CLASS_PHYSICAL = 0x80;
constexpr uint8_t FORMAT_FILL = 0xE5;

// Drive types by cylinder count for 256-byte sectors.
struct TypeRow {
  uint16_t cylinders;
  uint8_t extended;
  uint8_t plain;
};
constexpr TypeRow TYPE_ROWS[] = {
    {150, 1, 1}, {225, 2, 2}, {300, 3, 3}, {375, 5, 4}, {600, 7, 5},
};
constexpr uint16_t TYPED_SECTOR_SIZE = 256;
constexpr uint8_t TYPE_OTHER_SECTOR_SIZE = 0x0F;


uint8_t work_read(uint32_t address) { return disk.read8_seg(0, address); }
void work_write(uint32_t address, uint8_t value) { disk.write8_seg(0, address, value); }

// A unit of 600 cylinders with 256-byte sectors answers 7 to the extended sense and 5 to the plain
// one. A cylinder count outside the table gives 0, and any other sector size gives 0Fh whatever
// the cylinders.
uint8_t type_code(const HardDiskUnit& unit, bool extended) {
  if (unit.sector_size != TYPED_SECTOR_SIZE) return TYPE_OTHER_SECTOR_SIZE;
  for (const TypeRow& row : TYPE_ROWS)
    if (row.cylinders == unit.cylinders) return extended ? row.extended : row.plain;
  return 0;
}

// The end of what the geometry spans, within the file.
uint64_t data_limit(const HardDiskUnit& unit) {
  // The first factor is widened so that the whole product is computed in 64 bits; the largest
  // field values would overflow 32.
  uint64_t span = uint64_t{unit.cylinders} * unit.heads * unit.sectors * unit.sector_size;
  int64_t size = host_file_size(unit.file);
  // A size the host cannot tell counts as 0, which leaves no byte in range.
  return std::min<uint64_t>(unit.header_size + span, size < 0 ? 0 : static_cast<uint64_t>(size));
}

// Whether length bytes at offset lie inside the data area and the file.
bool in_range(const HardDiskUnit& unit, int64_t offset, uint64_t length) {
  // This also turns away the -1 that hdd_file_offset gives for an unknown class, before the offset
  // is cast to unsigned.
  if (offset < static_cast<int64_t>(unit.header_size)) return false;
  uint64_t limit = data_limit(unit);
  // The length is compared with what remains behind the offset instead of being added to it, so
  // the sum cannot wrap. An offset equal to the limit passes with length 0 only.
  return static_cast<uint64_t>(offset) <= limit && length <= limit - static_cast<uint64_t>(offset);
}

// Closes the file before reporting, so that a refused image leaves nothing open, and returns false
// for the caller to pass on.
bool refuse(HardDiskUnit& unit, const std::string& path, const char* reason) {
  hdd_close(unit);
  disk_image_refused(path, reason);
  return false;
}

bool fail(CpuRegisterBlock& regs, uint8_t ah) {
  regs.set_u8(CPU_AH, ah);
  return false;
}

}  // namespace

bool hdd_open_image(HardDiskUnit& unit, const std::string& path) {
  // The old image goes first, so a failed open leaves the unit empty and not on its former image.
  // The unit's file must therefore hold a valid handle or HOST_FILE_NONE on entry.
  hdd_close(unit);
  bool writable = false;
  unit.file = disk_image_open(path, &writable);
  if (unit.file == HOST_FILE_NONE) return false;
  // The unit writes its image in place: a file the user may not write is
  // no unit's.
  if (!writable) return refuse(unit, path, "cannot be opened");
  uint8_t h[WHD_HEADER];
  if (!host_file_read_at(unit.file, 0, h, WHD_HEADER)) return refuse(unit, path, "the header is cut short");
  if (std::memcmp(h, WHD_SIGNATURE, WHD_SIGNATURE_COMPARED) == 0) {
    unit.header_size = le_get32(h + WHD_HEADER_SIZE);
    unit.cylinders = le_get16(h + WHD_CYLINDERS);
    unit.heads = h[WHD_HEADS];
    unit.sectors = h[WHD_SECTORS];
    unit.sector_size = le_get16(h + WHD_SECTOR_SIZE);
  } else if (le_get32(h) == 0 && le_get32(h + HDI_MARK) == HDI_DATA) {
    unit.header_size = HDI_DATA;
    unit.sector_size = le_get16(h + HDI_SECTOR_SIZE);
    unit.sectors = h[HDI_SECTORS];
    unit.heads = h[HDI_HEADS];
    unit.cylinders = le_get16(h + HDI_CYLINDERS);
  } else {
    // A file that matches neither header above is taken as KHD, which has no mark to test here.
    // Its cylinder count is the one field read; the rest of the geometry is fixed.
    unit.header_size = KHD_DATA;
    unit.cylinders = le_get16(h);
    unit.heads = KHD_HEADS;
    unit.sectors = KHD_SECTORS;
    unit.sector_size = KHD_SECTOR_SIZE;
  }
  // These checks serve all three formats and guard the offset arithmetic and the track length of a
  // FORMAT.
  if (unit.sector_size == 0 || unit.sector_size > SECTOR_SIZE_MAX)
    return refuse(unit, path, "the sector size is not usable");
  if (unit.heads == 0 || unit.sectors == 0) return refuse(unit, path, "the geometry has no heads or sectors");
  if (unit.header_size > static_cast<uint64_t>(host_file_size(unit.file)))
    return refuse(unit, path, "the data start past the end of the file");
  unit.path = path;
  unit.da_ua_byte = static_cast<uint8_t>(DA_CLASS_PHYSICAL | unit.index);
  // The shift binds tighter than the OR: unit 1 sets bit 1 and the bits of the other units stay as
  // they are.
  work_write(WORK_UNITS_READY, static_cast<uint8_t>(work_read(WORK_UNITS_READY) | 1u << unit.index));
  return true;
}

void hdd_close(HardDiskUnit& unit) {
  if (unit.file != HOST_FILE_NONE) host_file_close(unit.file);
  unit.file = HOST_FILE_NONE;
}

int64_t hdd_file_offset(const HardDiskUnit& unit, uint32_t cylinder, uint8_t head, uint8_t sector) {
  const CpuRegisterBlock& regs = *unit.regs;
  uint8_t cls = regs.u8(CPU_AL) & 0xF0;
  // The low nibble of AL was masked off, so the unit number plays no part. In this class the
  // cylinder, head and sector arguments are ignored: DX = 1 and CX = 0 mean block 65,536.
  if (cls == DA_CLASS_LOGICAL) {
    uint64_t block = uint64_t{regs.u16(CPU_DX)} << 16 | regs.u16(CPU_CX);
    return static_cast<int64_t>(block * unit.sector_size + unit.header_size);
  }
  if (cls != DA_CLASS_PHYSICAL) return -1;
  // With 8 heads, 32 sectors of 512 bytes and a 512-byte header, cylinder 2, head 1, sector 3 is
  // block (2 × 8 + 1) × 32 + 3 = 547, at offset 280,576. Head and sector are not checked against
  // the geometry: sector 32 of head 0 lands on sector 0 of head 1.
  uint64_t block = (uint64_t{cylinder} * unit.heads + head) * unit.sectors + sector;
  return static_cast<int64_t>(block * unit.sector_size + unit.header_size);
}

bool hdd_bios_io(HardDiskUnit& unit) {
  CpuRegisterBlock& regs = *unit.regs;
  uint8_t ah = regs.u8(CPU_AH);
  uint32_t command = ah & AH_COMMAND;
  // Recorded before the test for an image, so a command that fails for want of one is kept too.
  unit.last_command = command;
  if (unit.file == HOST_FILE_NONE) return fail(regs, static_cast<uint8_t>(command | AH_NOT_READY));
  uint32_t count = regs.u16(CPU_BX);
  uint16_t es = regs.u16(CPU_ES), bp = regs.u16(CPU_BP);
  switch (command) {
    // These succeed without touching the image or checking the address.
    case HDD_VERIFY:
    case HDD_RECALIBRATE:
    case HDD_RETRACT:
      regs.set_u8(CPU_AH, AH_OK);
      return true;
    case HDD_WRITE_2:
    case HDD_WRITE: {
      int64_t offset = hdd_file_offset(unit, regs.u16(CPU_CX), regs.u8(CPU_DH), regs.u8(CPU_DL));
      // BX counts bytes, not sectors. The check comes before guest memory is read, and because the
      // limit includes the file size, a write cannot make the image grow.
      if (!in_range(unit, offset, count)) return fail(regs, AH_EQUIPMENT_CHECK);
      std::vector<uint8_t> buffer(count);
      disk_mem_read_block(buffer.data(), es, bp, count);
      if (!host_file_seek(unit.file, offset) || host_file_write(unit.file, buffer.data(), count) != count)
        return fail(regs, AH_EQUIPMENT_CHECK);
      regs.set_u8(CPU_AH, AH_OK);
      return true;
    }
    case HDD_READ: {
      int64_t offset = hdd_file_offset(unit, regs.u16(CPU_CX), regs.u8(CPU_DH), regs.u8(CPU_DL));
      if (!in_range(unit, offset, count)) return fail(regs, AH_EQUIPMENT_CHECK);
      std::vector<uint8_t> buffer(count, 0);
      // Guest memory is filled only after the whole read succeeded, so a failed read leaves it
      // unchanged. A count of 0 skips the file but still needs an address in range.
      if (count && !host_file_read_at(unit.file, static_cast<uint64_t>(offset), buffer.data(), count))
        return fail(regs, AH_EQUIPMENT_CHECK);
      disk_mem_write_block(es, bp, buffer.data(), count);
      regs.set_u8(CPU_AH, AH_OK);
      return true;
    }
    case HDD_INITIALIZE:
      // The bit comes from AL: 80h sets bit 0 and 81h sets bit 1.
      work_write(WORK_UNITS_READY, static_cast<uint8_t>(work_read(WORK_UNITS_READY) | 1u << (regs.u8(CPU_AL) & 3)));
      regs.set_u8(CPU_AH, AH_OK);
      return true;
    case HDD_SENSE:
      // Just AH = 84h gets the geometry; other values with low nibble 4 get the type code alone.
      // AH carries that code on success, so it need not be 0 here.
      if (ah == AH_EXTENDED_SENSE) {
        regs.set_u8(CPU_AH, type_code(unit, true));
        regs.set_u16(CPU_BX, unit.sector_size);
        // The number of the last cylinder, not their count: 80 cylinders answer 79.
        regs.set_u16(CPU_CX, static_cast<uint16_t>(unit.cylinders - 1));
        regs.set_u8(CPU_DH, unit.heads);
        regs.set_u8(CPU_DL, unit.sectors);
      } else {
        regs.set_u8(CPU_AH, type_code(unit, false));
      }
      return true;
    case HDD_FORMAT: {
      uint32_t length = uint32_t{unit.sectors} * unit.sector_size;
      // DL is ignored and the track is filled from its sector 0; 32 sectors of 512 bytes make
      // 16,384 bytes of E5h. For the logical class the start is the block in DX:CX instead.
      int64_t offset = hdd_file_offset(unit, regs.u16(CPU_CX), regs.u8(CPU_DH), 0);
      if (!in_range(unit, offset, length)) return fail(regs, AH_EQUIPMENT_CHECK);
      std::vector<uint8_t> track(length, FORMAT_FILL);
      if (!host_file_seek(unit.file, offset) || host_file_write(unit.file, track.data(), length) != length)
        return fail(regs, AH_EQUIPMENT_CHECK);
      regs.set_u8(CPU_AH, AH_OK);
      return true;
    }
    default:
      return fail(regs, AH_EQUIPMENT_CHECK);
  }
}

bool hdd_boot(HardDiskUnit& unit) {
  uint8_t code[BOOT_BYTES];
  // All 1,024 bytes must be there before a register or guest memory changes, so a failed boot
  // leaves the guest as it was.
  if (unit.file == HOST_FILE_NONE || !host_file_read_at(unit.file, unit.header_size, code, BOOT_BYTES)) return false;
  CpuRegisterBlock& regs = *unit.regs;
  regs.set_u16(CPU_CS, BOOT_SEGMENT);
  // The base is kept apart from the selector and has to be set with it: 1FC0h << 4 = 1FC00h, where
  // the code is copied.
  regs.set_u32(CPU_CS_BASE, uint32_t{BOOT_SEGMENT} << 4);
  regs.set_u16(CPU_IP, 0);
  disk_mem_write_block(BOOT_SEGMENT, 0, code, BOOT_BYTES);
  work_write(WORK_BOOT_DEVICE, unit.da_ua_byte);
  return true;
}

bool hdd_new_image(const std::string& path, uint32_t megabytes, const std::function<void(uint32_t)>& progress) {
  // The largest size accepted, 2,047 MB, gives 16,376 cylinders or 2,146,435,072 bytes, and with
  // the 512-byte header stays below 2 GB. A size of 0 passes and gives a header without data.
  if (megabytes >= HDD_NEW_IMAGE_LIMIT_MB) return false;
  uint32_t cylinders = megabytes * NEW_CYLINDERS_PER_MB;
  std::vector<uint8_t> header(WHD_HEADER, 0);
  std::memcpy(header.data(), WHD_SIGNATURE, WHD_SIGNATURE_COMPARED);
  std::memcpy(header.data() + WHD_COMMENT, WHD_NEW_COMMENT, std::strlen(WHD_NEW_COMMENT));
  // Stores the value low byte first, as the le_get calls in hdd_open_image expect.
  auto put = [&](uint32_t at, uint32_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) header[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(WHD_HEADER_SIZE, WHD_HEADER, 4);
  // hdd_open_image reads back just the low 16 bits, which hold the largest count, 16,376.
  put(WHD_CYLINDERS, cylinders, 4);
  put(WHD_HEADS, NEW_HEADS, 2);
  put(WHD_SECTORS, NEW_SECTORS, 2);
  put(WHD_SECTOR_SIZE, NEW_SECTOR_SIZE, 2);
  return host_file_write_replacing(path, [&](int fd) {
    if (host_file_write(fd, header.data(), header.size()) != static_cast<int64_t>(header.size())) return false;
    std::vector<uint8_t> cylinder(NEW_CYLINDER_BYTES, 0);
    for (uint32_t c = 0; c < cylinders; ++c) {
      if (host_file_write(fd, cylinder.data(), cylinder.size()) != static_cast<int64_t>(cylinder.size())) return false;
      if (progress) progress(c + 1);
    }
    return true;
  });
}
