// The image files of the machine's media.
#include "devices/media_file.h"

#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/scsi.h"
#include "machine/board.h"
#include "machine/program_port.h"
#include "machine/status_port.h"
#include "platform/file.h"

namespace {

constexpr int32_t REFUSAL_MS = 4000;

// The medium of this machine that holds the file path names, as a refusal
// names it; false when none does.
bool held_here(const std::string& path, std::string* english, std::string* japanese) {
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) {
    if (!host_file_is(fdc_drives[drive].file, path)) continue;
    *english = "drive " + std::to_string(drive);
    *japanese = "ドライブ" + std::to_string(drive);
    return true;
  }
  for (int unit = 0; unit < SCSI_UNIT_COUNT; ++unit) {
    if (!host_file_is(scsi_units[unit].file, path)) continue;
    *english = "hard disk unit " + std::to_string(unit);
    *japanese = "ハードディスクUnit" + std::to_string(unit);
    return true;
  }
  if (!host_file_is(icm_state.file, path)) return false;
  *english = "the IC card slot";
  *japanese = "ICカードスロット";
  return true;
}

void refuse_in_use(const std::string& path) {
  media_file_refuse(path, "The image is in use by another program", "このイメージは他のプログラムが使用中です");
}

}  // namespace

int media_file_open(const std::string& path, bool* writable, bool* refused, bool write_protected) {
  *writable = false;
  *refused = true;
  // One file is open once: another medium's image is not taken again.
  std::string english, japanese;
  if (held_here(path, &english, &japanese)) {
    media_file_refuse(path, "The image is already in " + english, "このイメージは既に" + japanese + "に入っています");
    return HOST_FILE_NONE;
  }
  bool busy = false;
  int file = host_file_open_image(path, writable, &busy, write_protected);
  *refused = busy;
  if (busy) refuse_in_use(path);
  return file;
}

bool media_file_lock(int file, const std::string& path, bool exclusive) {
  bool busy = false;
  if (host_file_lock_image(file, exclusive, &busy)) return true;
  refuse_in_use(path);
  return false;
}

void media_file_refuse(const std::string& path, const std::string& english, const std::string& japanese) {
  std::string text = (app_ui_english ? english : japanese) + ": " + path;
  app_debug_log(text + "\n");
  ui_status_failure(text, REFUSAL_MS);
}
