// The image files of the machine's media.
#include "devices/media_file.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "devices/fdc.h"
#include "devices/icm.h"
#include "devices/scsi.h"
#include "machine/board.h"
#include "machine/program_port.h"
#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/file.h"

namespace {

constexpr int32_t REFUSAL_MS = 4000;
constexpr uint8_t TIME_CHUNK_VERSION = 0;
constexpr uint32_t TIME_CHUNK_SIZE = 8;

// A mount a state load refused because another medium held its file.
struct WaitingMount {
  std::string path;
  std::string english;
  std::string japanese;
  std::function<void()> mount;  // none: no device took the refusal up
};

// The load's waiting mounts and its kept messages; the load runs on the
// emulation thread while a menu's mount would run on the GUI thread.
std::mutex load_mutex;
// While loading is set, messages are kept instead of shown; while deferring is set, a refusal
// because of another medium is queued instead of told. media_file_load_end clears deferring first
// and loading last, so the mounts it runs are refused for good, yet their messages are still kept.
bool loading = false;    // guarded by load_mutex
bool deferring = false;  // guarded by load_mutex
std::vector<WaitingMount> waiting;    // guarded by load_mutex
std::vector<std::string> load_texts;  // guarded by load_mutex

MediumName unit_name(int unit) {
  return {"hard disk unit " + std::to_string(unit), "ハードディスクUnit" + std::to_string(unit)};
}

// The medium of this machine that holds the file path names; false when
// none does.
bool held_here(const std::string& path, MediumName* holder) {
  // Drives are searched first, then hard disk units, then the card slot. The first holder found is
  // named, and *holder stays untouched when none matches.
  for (int drive = 0; drive < FDC_DRIVE_COUNT; ++drive) {
    if (!host_file_is(fdc_drives[drive].file, path)) continue;
    *holder = media_drive_name(drive);
    return true;
  }
  for (int unit = 0; unit < SCSI_UNIT_COUNT; ++unit) {
    if (!host_file_is(scsi_units[unit].file, path)) continue;
    *holder = unit_name(unit);
    return true;
  }
  if (!host_file_is(icm_state.file, path)) return false;
  *holder = media_card_name();
  return true;
}

void refuse_in_use(const std::string& path) {
  media_file_refuse(path, "The image is in use by another program", "このイメージは他のプログラムが使用中です");
}

}  // namespace

MediumName media_drive_name(int drive) {
  return {"drive " + std::to_string(drive), "ドライブ" + std::to_string(drive)};
}
MediumName media_card_name() { return {"the IC card slot", "ICカードスロット"}; }

int media_file_open(const std::string& path, bool* writable, bool* refused, bool write_protected,
                    const MediaImageSizes* sizes, bool* wrong_size) {
  *writable = false;
  *refused = true;
  if (wrong_size) *wrong_size = false;
  // One file is open once: another medium's image is not taken again.
  MediumName holder;
  // This test comes before any open, so that the user hears which medium has the file and not that
  // another program does. *refused is already true for both returns below.
  if (held_here(path, &holder)) {
    std::string english = "The image is already in " + holder.english;
    std::string japanese = "このイメージは既に" + holder.japanese + "に入っています";
    {
      // The lock must end with this block: media_file_refuse below reaches media_file_tell, which
      // takes load_mutex again, and one thread locking a std::mutex twice can deadlock.
      std::lock_guard<std::mutex> lock(load_mutex);
      if (deferring) {
        // The entry starts without a mount. The refused device may add one through
        // media_file_mount_later; otherwise the two texts are told at the end of the load.
        waiting.push_back({path, english, japanese, nullptr});
        return HOST_FILE_NONE;
      }
    }
    media_file_refuse(path, english, japanese);
    return HOST_FILE_NONE;
  }
  bool busy = false;
  std::error_code error;
  uintmax_t bytes = std::filesystem::file_size(path, error);
  // A file whose size cannot be read is no misfit: it takes the normal open below, so a missing
  // file is not reported as one of the wrong size.
  bool misfit = sizes && !error && !sizes->fits(static_cast<int64_t>(bytes));
  // The read-only open is not given writable, so for a misfit *writable keeps the false set at the
  // top.
  int file = misfit ? host_file_open_image_read(path, &busy) : host_file_open_image(path, writable, &busy, write_protected);
  *refused = busy;
  if (busy) refuse_in_use(path);
  if (file == HOST_FILE_NONE || !misfit) return file;
  // From here on the file is open but of a wrong size. The message does not stop the mount: the
  // file is still returned.
  if (wrong_size) *wrong_size = true;
  if (bytes == 0)
    media_file_refuse(path, "The image file is empty (0 bytes), mounted write-protected",
                      "イメージファイルが空です（0バイト）。書き込み禁止でマウントしました");
  else
    media_file_refuse(path,
                      std::string("Not ") + sizes->english + "'s size (" + std::to_string(bytes) +
                          " bytes), mounted write-protected",
                      std::string(sizes->japanese) + "のサイズではありません（" + std::to_string(bytes) +
                          "バイト）。書き込み禁止でマウントしました");
  return file;
}

MediaProbe media_file_probe(const std::string& path, MediumName* holder) {
  if (held_here(path, holder)) return MediaProbe::HELD_HERE;
  bool writable = false, busy = false;
  int file = host_file_open_image(path, &writable, &busy);
  if (file == HOST_FILE_NONE) return busy ? MediaProbe::IN_USE : MediaProbe::UNOPENED;
  // The file is let go at once, so the answer holds only for this moment and a later mount can
  // still be refused.
  host_file_close(file);
  return MediaProbe::OPENS;
}

bool media_file_lock(int file, const std::string& path, bool exclusive) {
  bool busy = false;
  if (host_file_lock_image(file, exclusive, &busy)) return true;
  refuse_in_use(path);
  return false;
}

void media_file_refuse(const std::string& path, const std::string& english, const std::string& japanese) {
  media_file_tell((app_ui_english ? english : japanese) + ": " + path);
}

void media_file_tell(const std::string& text, bool at_exit) {
  // The log gets the text first, whether it is then boxed, kept for the load or shown in the
  // status bar.
  app_debug_log(text + "\n");
  if (at_exit) {
    app_error_box(text);
    return;
  }
  {
    // The lock covers only the test and the push; the status bar is called after it is released.
    std::lock_guard<std::mutex> lock(load_mutex);
    if (loading) {
      load_texts.push_back(text);
      return;
    }
  }
  ui_status_failure(text, REFUSAL_MS);
}

void media_file_missing(const std::string& path, const MediumName& medium) {
  media_file_refuse(path, "The image file for " + medium.english + " is not there",
                    medium.japanese + "のイメージファイルがありません");
}

int media_file_save_time(const char* chunk, const std::string& path) {
  StateWriter w;
  w.u64(path.empty() ? 0 : host_file_time(path));
  return w.write_chunk(chunk, TIME_CHUNK_VERSION);
}

int media_file_load_time(const char* chunk, uint64_t* time) {
  std::vector<uint8_t> record;
  int result = state_read_optional_record(chunk, TIME_CHUNK_SIZE, TIME_CHUNK_VERSION, &record);
  StateReader r(record);
  *time = r.u64();
  return result;
}

void media_file_tell_changed(const std::string& path, uint64_t saved_time) {
  // An empty path, a saved time of 0 and an equal time stay silent. The test is for a difference,
  // not for a later time, so an image replaced by an older file is told too.
  if (path.empty() || saved_time == 0 || host_file_time(path) == saved_time) return;
  media_file_refuse(path,
                    "The image changed since the state was saved; the loaded program may write over what changed",
                    "イメージはステートの保存後に変更されています。復元したプログラムが変更された部分に上書きする"
                    "おそれがあります");
}

void media_file_load_begin() {
  std::lock_guard<std::mutex> lock(load_mutex);
  loading = deferring = true;
  // Both lists start empty, so nothing left from an earlier load is mounted or told by this one.
  waiting.clear();
  load_texts.clear();
}

void media_file_mount_later(const std::string& path, std::function<void()> mount) {
  std::lock_guard<std::mutex> lock(load_mutex);
  // The newest entry for path that has no mount yet takes this one. When two devices are refused
  // the same path, each call therefore fills an entry of its own. Without a free entry the mount
  // is dropped.
  for (auto it = waiting.rbegin(); it != waiting.rend(); ++it) {
    if (it->path != path || it->mount) continue;
    it->mount = std::move(mount);
    return;
  }
}

std::vector<std::string> media_file_load_end() {
  std::vector<WaitingMount> mounts;
  {
    std::lock_guard<std::mutex> lock(load_mutex);
    // Deferring ends before the mounts run, so that one refused again is told and not queued a
    // second time.
    deferring = false;
    // The list is moved out so that the mounts run without the lock, which media_file_open takes
    // itself when it meets a held file.
    mounts.swap(waiting);
  }
  // Every medium has let go of what the state does not name: a file still
  // held now is refused for good, and told.
  for (const WaitingMount& m : mounts) {
    if (m.mount)
      m.mount();
    else
      media_file_refuse(m.path, m.english, m.japanese);
  }
  // Only now, with the mounts done, does keeping messages stop; clearing loading earlier would
  // send their texts to the status bar instead of the returned list.
  std::lock_guard<std::mutex> lock(load_mutex);
  loading = false;
  std::vector<std::string> texts;
  texts.swap(load_texts);
  return texts;
}
