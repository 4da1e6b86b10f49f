// The host-folder drive.
//
// Ports: 0x4000-0xEFFF (the bus's default window): 0x4000 command,
// 0x4001-0x6FFF parameters, 0x7000-0xEFFF the data window.
// State chunks: "WINDRV", "WINDRVb1", "WINDRVb2", version 0.
#include "devices/windrv.h"

#include <algorithm>
#include <cstring>
#include <cctype>
#include <ctime>

#include "machine/state.h"
#include "machine/status_port.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/host_ini.h"
#include "platform/text.h"

WindrvState windrv_state;

namespace {

constexpr char WINDRV_CHUNK[] = "WINDRV";
constexpr char WINDRV_PARAM_CHUNK[] = "WINDRVb1";
constexpr char WINDRV_BUFFER_CHUNK[] = "WINDRVb2";
constexpr uint8_t WINDRV_CHUNK_VERSION = 0;

constexpr char ROOT_SECTION[] = "Host folder drive";
constexpr char ROOT_KEY[] = "Root";

constexpr uint32_t PORT_COMMAND = 0x4000;
constexpr uint32_t PORT_PARAMS_END = 0x6FFF;
constexpr uint32_t PORT_WINDOW = 0x7000;
constexpr uint32_t PORT_WINDOW_END = 0xEFFF;
constexpr uint32_t BANK_SIZE = 0x8000;
// Parameter bytes, as offsets from the command port.
constexpr uint32_t PARAM_SECTOR_LOW = 1;
constexpr uint32_t PARAM_SECTOR_HIGH = 2;
constexpr uint32_t PARAM_SECTOR_COUNT = 3;
// Shares its byte with the low sector byte. Parameters are only looked at when a command byte is
// written, so the guest must store them first.
constexpr uint32_t PARAM_BANK = 1;

// The byte written to the command port. Values not listed here fall through run_command without
// effect.
enum Command : uint8_t {
  CMD_DISABLE = 0,
  CMD_ENABLE = 1,
  CMD_READ = 2,
  CMD_RESCAN = 3,
  CMD_SET_FOLDER = 4,
  CMD_BANK = 6,
};
constexpr char SIGNATURE[] = "RYTBIOS V0.12";
constexpr uint8_t ANSWER_OK = 0;
constexpr uint8_t ANSWER_FAILED = 1;
constexpr size_t FOLDER_TEXT_MAX = 260;

// The volume.
constexpr uint32_t SECTOR_SIZE = 2048;
// Sector 0 comes first, then the FAT, the directory and the data. The sizes must agree with the
// arrays in the state: 20 sectors of 1024 entries make the 20480 of the FAT, and 4 sectors of 64
// entries make the 256 of the directory.
constexpr uint32_t FAT_FIRST_SECTOR = 1;
constexpr uint32_t FAT_SECTORS = 20;
constexpr uint32_t DIR_FIRST_SECTOR = 21;
constexpr uint32_t DIR_SECTORS = 4;
constexpr uint32_t DATA_FIRST_SECTOR = 25;
constexpr uint32_t SECTORS_PER_CLUSTER = 8;
constexpr uint32_t CLUSTER_SIZE = SECTOR_SIZE * SECTORS_PER_CLUSTER;
constexpr uint32_t FIRST_CLUSTER = 2;
constexpr uint16_t FAT_MEDIA = 0xFFF8;
constexpr uint16_t FAT_END = 0xFFFF;
constexpr uint8_t UNOWNED_FILL = 0xE5;
constexpr uint8_t DELETED_MARK = 0xE5;
constexpr char DELETED_MARK_STAND_IN = 0x05;
constexpr size_t DIR_ENTRY_SIZE = 32;
constexpr uint8_t ATTR_LABEL = 0x28;
constexpr uint8_t ATTR_FILE = 0x20;
constexpr char LABEL[] = "WINDRV_RYT ";
constexpr uint16_t FALLBACK_TIME = 0x2128;
constexpr uint16_t FALLBACK_DATE = 0x0208;
constexpr uint64_t FILETIME_TICKS_PER_SECOND = 10000000ULL;
constexpr int64_t FILETIME_UNIX_EPOCH_SECONDS = 11644473600LL;
constexpr size_t NAME_SIZE = 8;
constexpr size_t EXT_SIZE = 3;
constexpr size_t ALIAS_STEM = 6;

WindrvState& w = windrv_state;

// In canonical form, as inside() needs it. An empty result must be tested before inside() is
// called, because that takes the root's last character.
std::string root_folder() {
  std::string root = host_ini_resolve(host_ini_get(ROOT_SECTION, ROOT_KEY));
  return root.empty() ? "" : host_canonical_path(root);
}

// A plain text comparison, so both paths must already be canonical. The separator test keeps
// /srv/disk2 out of /srv/disk; a root that itself ends in '/' needs no further separator.
bool inside(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root.back() == '/' || path[root.size()] == '/'));
}

// Clears the parameters too, so after a rescan the guest has to write its sector number again. The
// data buffer, the bank and the folder are left alone.
void clear_volume() {
  std::memset(w.params, 0, sizeof w.params);
  std::memset(w.directory, 0, sizeof w.directory);
  std::memset(w.fat, 0, sizeof w.fat);
  std::memset(w.owner, 0, sizeof w.owner);
  w.fat[0] = FAT_MEDIA;
  w.fat[1] = FAT_END;
  w.files.clear();
  w.first_free = FIRST_CLUSTER;
}

// ---- Names ----

bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Upper case for the single-byte characters; a double-byte character's
// second byte is kept as it is.
std::string upper_cp932(const std::string& text) {
  std::string out = text;
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (is_lead_byte(b)) {
      // The second byte can have the same value as a letter from 'a' to 'z'; changing it would
      // make a different character.
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      out[i] = static_cast<char>(b - 'a' + 'A');
    }
  }
  return out;
}

bool valid_name_char(uint8_t b) {
  if (b >= 0x80) return true;
  if (std::isalnum(b)) return true;
  // strchr also finds the string's closing NUL, so a zero byte has to be ruled out separately.
  return std::strchr("!#$%&'()-@^_`{}~", b) != nullptr && b != 0;
}

// Lengths count bytes, so a double-byte character takes two. Its second byte is not tested, since
// it may equal a character such as '\' that is invalid alone. An empty part passes, which lets a
// name go without an extension.
bool valid_part(const std::string& part, size_t most) {
  if (part.size() > most) return false;
  for (size_t i = 0; i < part.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(part[i]);
    if (is_lead_byte(b)) {
      if (++i >= part.size()) return false;
    } else if (!valid_name_char(b)) {
      return false;
    }
  }
  return true;
}

// The 11 name bytes of an 8.3 name in CP932, or false when it is not one.
bool short_name(const std::string& cp932, char out[11]) {
  // Splitting at the first dot refuses names with two: A.B.C leaves the extension B.C, and a dot
  // is no valid name character.
  size_t dot = cp932.find('.');
  std::string base = cp932.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : cp932.substr(dot + 1);
  if (base.empty() || !valid_part(base, NAME_SIZE) || !valid_part(ext, EXT_SIZE)) return false;
  base = upper_cp932(base);
  ext = upper_cp932(ext);
  std::memset(out, ' ', 11);
  std::memcpy(out, base.data(), base.size());
  std::memcpy(out + NAME_SIZE, ext.data(), ext.size());
  return true;
}

// The characters of an alias: ASCII letters and digits kept in upper case,
// every other character one '_'.
std::string alias_part(const std::string& utf8, size_t most) {
  std::string out;
  for (size_t i = 0; i < utf8.size() && out.size() < most; ++i) {
    uint8_t b = static_cast<uint8_t>(utf8[i]);
    if (b >= 0x80) {
      while (i + 1 < utf8.size() && (static_cast<uint8_t>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
      // One '_' for the whole UTF-8 sequence, whose continuation bytes the loop has skipped. Dots
      // and blanks are dropped instead, and marks that 8.3 names allow are kept.
      out += '_';
    } else if (b != '.' && b != ' ') {
      out += valid_name_char(b) ? static_cast<char>(std::toupper(b)) : '_';
    }
  }
  return out;
}

// Entry e of the directory belongs to files[e], so the list's size bounds the search. It starts at
// 1 to pass over the label.
bool name_taken(const char name[11]) {
  for (size_t e = 1; e < w.files.size(); ++e)
    if (std::memcmp(w.directory + e * DIR_ENTRY_SIZE, name, 11) == 0) return true;
  return false;
}

// The directory name of a host name: its own 8.3 name in CP932 when it has
// one, else a unique alias FIRST6~N.EXT.
void entry_name(const std::string& host_name, char out[11]) {
  std::string cp932;
  // Host names that differ only in case meet here: after A.TXT is listed, a.txt finds its name
  // taken and becomes A~1.TXT.
  if (text_utf8_to_cp932(host_name, &cp932) && short_name(cp932, out) && !name_taken(out)) return;
  size_t dot = host_name.rfind('.');
  // A name whose only dot comes first has no extension: .profile gives the stem PROFIL.
  std::string stem = alias_part(host_name.substr(0, dot == 0 ? std::string::npos : dot), ALIAS_STEM);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : alias_part(host_name.substr(dot + 1), EXT_SIZE);
  if (stem.empty()) stem = "_";
  for (int n = 1; n < 1000000; ++n) {
    std::string tail = "~" + std::to_string(n);
    // The stem gives way as the number grows, so the base stays within 8 bytes: LONGNA~1, then
    // LONGN~10.
    std::string base = stem.substr(0, NAME_SIZE - tail.size()) + tail;
    std::memset(out, ' ', 11);
    std::memcpy(out, base.data(), base.size());
    std::memcpy(out + NAME_SIZE, ext.data(), ext.size());
    if (!name_taken(out)) return;
  }
}

// DOS time and date of a FILETIME, in local time.
void dos_time(uint64_t filetime, uint16_t* time, uint16_t* date) {
  *time = FALLBACK_TIME;
  *date = FALLBACK_DATE;
  if (filetime == 0) return;
  // A FILETIME counts 100 ns ticks from 1601, so the seconds up to 1970 come off.
  std::time_t t = static_cast<std::time_t>(static_cast<int64_t>(filetime / FILETIME_TICKS_PER_SECOND) - FILETIME_UNIX_EPOCH_SECONDS);
  std::tm* local = std::localtime(&t);
  // The DOS date has seven bits for the years since 1980, which ends it at 2107. Other years keep
  // the fallback set above.
  if (!local || local->tm_year < 80 || local->tm_year > 207) return;
  *time = static_cast<uint16_t>(local->tm_hour << 11 | local->tm_min << 5 | local->tm_sec / 2);
  *date = static_cast<uint16_t>((local->tm_year - 80) << 9 | (local->tm_mon + 1) << 5 | local->tm_mday);
}

// ---- Scan ----

void add_label() {
  // Must run on an empty list: the label takes index 0 in both the directory and the file list,
  // which leaves 0 free to mean "no file" in the owner table.
  uint8_t* e = w.directory;
  std::memcpy(e, LABEL, 11);
  e[11] = ATTR_LABEL;
  w.files.push_back({"", 0});
}

// A file the guest may see: a regular file, or a link to a regular file
// inside the root.
bool visible(const HostFolderEntry& entry, const std::string& root) {
  if (entry.kind != HostEntryKind::Regular) return false;
  if (!entry.symlink) return true;
  // Only links need resolving, since the folder itself was confined to the root when it was set.
  return inside(host_canonical_path(w.host_folder + entry.name), root);
}

void add_file(const HostFolderEntry& entry) {
  // Rounds up to whole clusters of 16384 bytes: 16385 bytes take two. A file that does not fit is
  // left out, but smaller ones after it can still be added.
  uint64_t clusters = (entry.size + CLUSTER_SIZE - 1) / CLUSTER_SIZE;
  // Clusters only within the FAT; an empty file takes none and starts at 0.
  if (w.first_free + clusters > WINDRV_FAT_ENTRIES) return;
  // The same index serves the directory, the file list and the owner table. The scan stops at 256
  // entries, so it fits the owner table's bytes.
  uint32_t index = static_cast<uint32_t>(w.files.size());
  uint32_t first = clusters ? w.first_free : 0;
  for (uint32_t c = 0; c < clusters; ++c) {
    uint32_t cluster = w.first_free + c;
    w.owner[cluster] = static_cast<uint8_t>(index);
    // Clusters of a file are consecutive, and read_sector relies on that to find a file offset by
    // subtraction. Three clusters from 2 are chained as 2 to 3, 3 to 4, and 4 to the end mark.
    w.fat[cluster] = c + 1 < clusters ? static_cast<uint16_t>(cluster + 1) : FAT_END;
  }
  w.first_free += static_cast<uint32_t>(clusters);
  uint8_t* e = w.directory + index * DIR_ENTRY_SIZE;
  char name[11];
  entry_name(entry.name, name);
  // 0xE5 marks a deleted entry in FAT: a name starting with that byte (a
  // double-byte character's lead byte) is stored with 0x05 in its place.
  if (static_cast<uint8_t>(name[0]) == DELETED_MARK) name[0] = DELETED_MARK_STAND_IN;
  std::memcpy(e, name, 11);
  e[11] = ATTR_FILE;
  uint16_t time, date;
  dos_time(entry.time, &time, &date);
  le_put16(e + 22, time);
  le_put16(e + 24, date);
  le_put16(e + 26, first);
  le_put32(e + 28, static_cast<uint32_t>(std::min<uint64_t>(entry.size, 0xFFFFFFFF)));
  // Cluster 2 starts at sector 25 and cluster 3 at 33. The value for an empty file is not used, as
  // no cluster names that file as owner.
  w.files.push_back({entry.name, first * SECTORS_PER_CLUSTER + DATA_FIRST_SECTOR - FIRST_CLUSTER * SECTORS_PER_CLUSTER});
}

// ---- Commands ----

void read_sector() {
  uint32_t n = w.params[PARAM_SECTOR_HIGH] << 8 | w.params[PARAM_SECTOR_LOW];
  // The count applies to the data area only, and the buffer caps it at 32 sectors. FAT, directory
  // and sector 0 reads fill a single sector whatever the count.
  uint32_t length = std::min<uint32_t>(w.params[PARAM_SECTOR_COUNT] * SECTOR_SIZE, WINDRV_BUFFER_SIZE);
  if (n == 0) {
    std::memset(w.buffer, 0, SECTOR_SIZE);
  } else if (n < FAT_FIRST_SECTOR + FAT_SECTORS) {
    // Each FAT sector holds 1024 entries, so sector 2 starts with entry 1024.
    for (uint32_t i = 0; i < SECTOR_SIZE / 2; ++i) le_put16(w.buffer + 2 * i, w.fat[(n - FAT_FIRST_SECTOR) * SECTOR_SIZE / 2 + i]);
  } else if (n < DIR_FIRST_SECTOR + DIR_SECTORS) {
    std::memcpy(w.buffer, w.directory + (n - DIR_FIRST_SECTOR) * SECTOR_SIZE, SECTOR_SIZE);
  } else {
    uint32_t cluster = (n - DATA_FIRST_SECTOR) / SECTORS_PER_CLUSTER + FIRST_CLUSTER;
    uint32_t index = cluster < WINDRV_FAT_ENTRIES ? w.owner[cluster] : 0;
    // This fill is what the guest sees when no file owns the cluster or when the file can't be
    // opened any more.
    std::memset(w.buffer, UNOWNED_FILL, length);
    if (index == 0 || index >= w.files.size()) return;
    // The file is looked at again: it must still be one the scan would list.
    std::string root = root_folder();
    std::string path = w.host_folder + w.files[index].host_name;
    if (root.empty() || !inside(host_canonical_path(path), root)) return;
    int fd = host_file_open(path, HostFileOpen::RegularRead);
    if (fd == HOST_FILE_NONE) return;
    // Bytes past the end of the file read as zeros. Only the first sector decides the file, so a
    // long read does not run on into the file that owns the following clusters.
    std::memset(w.buffer, 0, length);
    // Sector 27 of a file that starts at sector 25 is read from byte 4096.
    if (host_file_seek(fd, int64_t{n - w.files[index].first_sector} * SECTOR_SIZE)) host_file_read(fd, w.buffer, length);
    host_file_close(fd);
  }
}

// The guest's text: after the first blank (within 260 characters) and
// the blanks that follow, up to the following blank or NUL.
bool folder_text(std::string* text) {
  // Reads from the start of the buffer whichever bank is in the window. The first word is skipped,
  // so the text needs a blank before its first NUL.
  const char* b = reinterpret_cast<const char*>(w.buffer);
  size_t blank = 0;
  while (blank < FOLDER_TEXT_MAX && b[blank] != ' ') {
    if (b[blank] == 0) return false;
    ++blank;
  }
  if (blank == FOLDER_TEXT_MAX) return false;
  size_t start = blank;
  while (start < WINDRV_BUFFER_SIZE && b[start] == ' ') ++start;
  size_t end = start;
  while (end < WINDRV_BUFFER_SIZE && b[end] != ' ' && b[end] != 0) ++end;
  *text = std::string(b + start, end - start);
  // The text may be empty, which windrv_confine takes as the root itself.
  return true;
}

// The folder text as the state keeps it: the path from the root,
// backslash-separated and closed with one.
std::string relative_text(const std::string& host_folder, const std::string& root) {
  std::string relative = host_folder.substr(std::min(root.size(), host_folder.size()));
  while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
  std::replace(relative.begin(), relative.end(), '/', '\\');
  if (relative.empty() || relative.back() != '\\') relative += '\\';
  return relative;
}

// The folder is kept in the guest's code page, as the guest named it and as
// the state file stores it; one the guest's code page cannot name is refused.
bool set_folder(const std::string& guest_text) {
  std::string host = windrv_confine(guest_text);
  std::string folder;
  // The path is made relative without its closing '/'. Both members are assigned only after the
  // conversion succeeds, so a refusal leaves the drive unchanged.
  if (host.empty() || !text_utf8_to_cp932(relative_text(host.substr(0, host.size() - 1), root_folder()), &folder))
    return false;
  w.host_folder = host;
  w.folder = folder;
  return true;
}

void run_command(uint8_t command) {
  switch (command) {
    case CMD_DISABLE: w.enabled = 0; break;
    case CMD_ENABLE:
      w.enabled = 1;
      // The size includes the closing NUL, so 14 bytes are written.
      std::memcpy(w.buffer, SIGNATURE, sizeof SIGNATURE);
      break;
    case CMD_READ: read_sector(); break;
    case CMD_RESCAN: windrv_scan_folder(); break;
    case CMD_SET_FOLDER: {
      std::string text;
      // A folder is accepted only while none is set. Disabling the drive does not release it;
      // windrv_reset does. The files appear only after a rescan command.
      bool ok = w.folder.empty() && folder_text(&text) && set_folder(text);
      w.buffer[0] = ok ? ANSWER_OK : ANSWER_FAILED;
      if (ok) ui_indicator_windrv(true);
      break;
    }
    // One bit keeps the window inside the 64 KB buffer.
    case CMD_BANK: w.bank = w.params[PARAM_BANK] & 1; break;
    default: break;
  }
}

}  // namespace

std::string windrv_confine(const std::string& guest_text) {
  std::string root = root_folder();
  std::string text;
  // Converted before the backslashes are replaced, because in CP932 the second byte of a
  // double-byte character can equal a backslash.
  if (root.empty() || !text_cp932_to_utf8(guest_text, &text)) return "";
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.size() >= 2 && std::isalpha(static_cast<uint8_t>(text[0])) && text[1] == ':') text.erase(0, 2);
  while (!text.empty() && text[0] == '/') text.erase(0, 1);
  // The comparison uses the resolved path, not the guest's spelling, so ".." and links count by
  // where they lead.
  std::string resolved = host_canonical_path(root + "/" + text);
  if (resolved.empty() || !inside(resolved, root) || !host_is_directory(resolved)) return "";
  return resolved.back() == '/' ? resolved : resolved + "/";
}

// ---- Lifecycle ----

void windrv_init() {
  windrv_reset();
  windrv_scan_folder();
}

void windrv_reset() {
  clear_volume();
  w.enabled = 0;
  w.folder.clear();
  w.host_folder.clear();
  w.bank = 0;
  ui_indicator_windrv(false);
}

void windrv_scan_folder() {
  // Without a folder the volume stays as it is, the parameters included.
  if (w.folder.empty()) return;
  clear_volume();
  add_label();
  std::vector<HostFolderEntry> entries;
  std::string root = root_folder();
  // When the folder can't be listed, the guest gets a volume with only its label.
  if (root.empty() || !host_folder_entries(w.host_folder, &entries)) return;
  // Sorting makes aliases and cluster numbers independent of the order in which the host lists the
  // folder.
  std::sort(entries.begin(), entries.end(), [](const HostFolderEntry& a, const HostFolderEntry& b) { return a.name < b.name; });
  for (const HostFolderEntry& entry : entries) {
    if (w.files.size() >= WINDRV_DIR_ENTRIES) break;
    if (visible(entry, root)) add_file(entry);
  }
}

// ---- Ports ----

uint32_t windrv_port_read(uint32_t port) {
  // Command and parameter ports can't be read back; they answer like a disabled drive.
  if (!w.enabled || port < PORT_WINDOW || port > PORT_WINDOW_END) return 0xFFFFFFFF;
  // In bank 1, port 0x7010 shows buffer byte 0x8010.
  return w.buffer[w.bank * BANK_SIZE + port - PORT_WINDOW];
}

void windrv_port_write(uint32_t value, uint32_t port) {
  uint8_t byte = static_cast<uint8_t>(value);
  if (!w.enabled) {
    // While disabled, the drive takes nothing but the enable command, so parameters written before
    // it are lost.
    if (port == PORT_COMMAND && byte == CMD_ENABLE) run_command(CMD_ENABLE);
    return;
  }
  if (port >= PORT_WINDOW && port <= PORT_WINDOW_END) {
    w.buffer[w.bank * BANK_SIZE + port - PORT_WINDOW] = byte;
  } else if (port >= PORT_COMMAND && port <= PORT_PARAMS_END) {
    w.params[port - PORT_COMMAND] = byte;
    if (port == PORT_COMMAND) run_command(byte);
  }
}

// ---- State ----

int windrv_save_state() {
  StateWriter s;
  s.u8(w.enabled);
  s.zeros(3);
  s.i32(w.bank);
  // Tested before anything is written. The field must keep room for at least one NUL.
  if (w.folder.size() >= STATE_PATH_FIELD_SIZE) return STATE_ERR_PATH_TOO_LONG;
  std::string field = w.folder;
  field.resize(STATE_PATH_FIELD_SIZE, '\0');
  s.bytes(field.data(), field.size());
  int result = s.write_chunk(WINDRV_CHUNK, WINDRV_CHUNK_VERSION);
  // The other two chunks exist only with a folder, and loading uses the same test to decide
  // whether to read them.
  if (result != STATE_OK || w.folder.empty()) return result;
  // The parameter area is saved cleared, as the drive always did.
  std::memset(w.params, 0, sizeof w.params);
  result = state_write_chunk(WINDRV_PARAM_CHUNK, w.params, WINDRV_PARAM_SIZE, WINDRV_CHUNK_VERSION);
  if (result != STATE_OK) return result;
  return state_write_chunk(WINDRV_BUFFER_CHUNK, w.buffer, WINDRV_BUFFER_SIZE, WINDRV_CHUNK_VERSION);
}

// The folder is taken like the guest's text: one outside the root leaves
// the drive without a folder. The volume is rebuilt at the next rescan.
int windrv_load_state() {
  std::vector<uint8_t> record;
  int result = state_read_record(WINDRV_CHUNK, WINDRV_STATE_SIZE, WINDRV_CHUNK_VERSION, &record);
  if (result != STATE_OK) return result;
  StateReader r(record);
  uint8_t enabled = r.u8() & 1;
  r.skip(3);
  int32_t bank = r.i32() & 1;
  char field[STATE_PATH_FIELD_SIZE];
  r.bytes(field, sizeof field);
  // The field need not hold a NUL, so the length is bounded by its size.
  std::string folder(field, strnlen(field, sizeof field));
  std::vector<uint8_t> params, buffer;
  if (!folder.empty()) {
    result = state_read_record(WINDRV_PARAM_CHUNK, WINDRV_PARAM_SIZE, WINDRV_CHUNK_VERSION, &params);
    if (result == STATE_OK) result = state_read_record(WINDRV_BUFFER_CHUNK, WINDRV_BUFFER_SIZE, WINDRV_CHUNK_VERSION, &buffer);
    if (result != STATE_OK) return result;
  }
  // Every record has been read by now and nothing has been changed, so a checking pass or a failed
  // read leaves the running drive as it was.
  if (state_checking()) return STATE_OK;
  w.enabled = enabled;
  w.bank = bank;
  w.folder.clear();
  w.host_folder.clear();
  if (!folder.empty()) {
    std::memcpy(w.params, params.data(), WINDRV_PARAM_SIZE);
    std::memcpy(w.buffer, buffer.data(), WINDRV_BUFFER_SIZE);
    // The folder was cleared above, so a refusal here leaves it empty and the indicator goes off.
    set_folder(folder);
  }
  ui_indicator_windrv(!w.folder.empty());
  return STATE_OK;
}
