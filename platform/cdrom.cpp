#include "platform/cdrom.h"

#ifdef RYT_HAVE_CDIO
#include <cdio/cdio.h>
#include <cdio/logging.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/cd_audio_file.h"
#include "platform/file.h"
#include "platform/host_ini.h"
#include "platform/msf.h"

namespace fs = std::filesystem;

void (*cd_notice_hook)(const std::string& text);
void (*cd_read_hook)();

namespace {

constexpr uint8_t CD_SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr int CD_HEADER_END = 16;  // sync and header before the user data
constexpr int CD_XA_HEADER_END = 24;  // and the subheader twice in mode 2

std::atomic<int> fail_countdown{0};

// The sector the thread's last read failed on, and its file.
struct ReadFailure {
  int32_t lba = INT32_MIN;  // none
  std::string file;
};
thread_local ReadFailure last_failure;

// A refused sheet names itself and the line at fault, so that its author
// can mend it; number 0 is a fault of no one line.
std::string sheet_fault(const std::string& sheet, int number, const std::string& what) {
  return sheet + (number > 0 ? " line " + std::to_string(number) : std::string()) + ": " + what;
}
std::string track_fault(const std::string& sheet, int line, int track, const std::string& what) {
  return sheet_fault(sheet, line, "track " + std::to_string(track) + " " + what);
}
// An image that would reach past a CD's last block address; false.
bool too_long(const std::string& path, std::string* error) {
  *error = path + " is longer than a CD can be";
  return false;
}

// The system's reason for a failure, as a message quotes it.
std::string reason_of(const std::error_code& ec) {
  std::string why = ec.message();
  if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return why;
}

// Opens a file of an image for reading, never waiting: a plain open of a
// FIFO waits for a writer that may never come, and a FIFO holds no image.
// -1 with the reason in *error: the file and why the system refused it.
int open_image_file(const std::string& path, std::string* error) {
  int fd = host_file_open(path, HostFileOpen::RegularRead);
  if (fd != HOST_FILE_NONE) return fd;
  std::string why = reason_of(host_file_last_error());
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  *error = !ec && fs::exists(status) && !fs::is_regular_file(status) ? path + " is not a regular file"
                                                                    : "cannot open " + path + ": " + why;
  return -1;
}

// Sync, the BCD address and mode 1 before the user data; no error codes.
void make_raw_sector(int32_t lba, const uint8_t* cooked, uint8_t* out) {
  std::memcpy(out, CD_SYNC, sizeof CD_SYNC);
  lba_to_msf(lba, out + 12);
  for (int i = 12; i < 15; ++i) out[i] = to_bcd(out[i]);
  out[15] = 1;
  std::memcpy(out + CD_HEADER_END, cooked, CD_COOKED_SIZE);
  std::memset(out + CD_HEADER_END + CD_COOKED_SIZE, 0, CD_RAW_SIZE - CD_HEADER_END - CD_COOKED_SIZE);
}

// A plain ISO: one data track of 2048-byte sectors, read directly.
class IsoDisc : public CdDisc {
 public:
  ~IsoDisc() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::string& path, std::string* error) {
    path_ = path;
    fd_ = open_image_file(path, error);
    if (fd_ < 0) return false;
    int64_t size = host_file_size(fd_);
    if (size < CD_COOKED_SIZE || size % CD_COOKED_SIZE != 0) {
      *error = path + " is no image of whole 2048-byte sectors";
      return false;
    }
    if (size / CD_COOKED_SIZE > CD_MAX_LEADOUT) return too_long(path, error);
    tracks_.push_back({1, false, 0});
    leadout_ = static_cast<int32_t>(size / CD_COOKED_SIZE);
    return true;
  }

 protected:
  bool read_sector_cooked(int32_t lba, uint8_t* out) override {
    return ::pread(fd_, out, CD_COOKED_SIZE, static_cast<off_t>(lba) * CD_COOKED_SIZE) == CD_COOKED_SIZE;
  }
  bool read_sector_raw(int32_t lba, uint8_t* out) override {
    uint8_t cooked[CD_COOKED_SIZE];
    if (!read_sector_cooked(lba, cooked)) return false;
    make_raw_sector(lba, cooked, out);
    return true;
  }

 private:
  int fd_ = -1;
};

#ifdef RYT_HAVE_CDIO
// What the reader says while it reads a sheet on this thread, if anyone
// listens; else it says nothing.
thread_local std::vector<std::string>* reader_notes = nullptr;
void note_cdio_log(cdio_log_level_t, const char* message) {
  if (reader_notes && message) reader_notes->push_back(message);
}

// A sheet the reader refused, with the line it names in what it said of
// its copy ("COPY line N: why").
std::string reader_refusal(const std::string& sheet, const std::string& copy, const std::vector<std::string>& notes) {
  const std::string prefix = copy + " line ";
  for (const std::string& note : notes) {
    if (note.rfind(prefix, 0) != 0) continue;
    const char* digits = note.c_str() + prefix.size();
    char* end = nullptr;
    long number = std::strtol(digits, &end, 10);
    if (end == digits || number <= 0 || number > INT32_MAX) continue;
    std::string why(end);
    why.erase(0, why.find_first_not_of(": "));
    return sheet_fault(sheet, static_cast<int>(number), "the reader refuses it" + (why.empty() ? "" : ": " + why));
  }
  return "cannot read " + sheet;
}
#endif

std::string lower_extension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Whether path lies in folder or below it (both absolute and resolved).
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a closing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// A name from a sheet's line as a file in the sheet's folder or below it;
// empty with *error when it points elsewhere or names no file. Links are
// followed first, in the sheet's path and in the name: the file's real place
// must lie inside the sheet's real folder. A file that cannot be reached (a
// folder the user may not enter, a loop of links) is named with the
// system's reason; only one that is not there is missing.
fs::path sheet_file(const std::string& sheet, int line, const std::string& name, std::string* error) {
  fs::path relative = fs::path(name).lexically_normal();
  bool outside = name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':') ||
                 relative.is_absolute() || (!relative.empty() && *relative.begin() == "..");
  std::error_code ec;
  fs::path folder = fs::canonical(sheet, ec).parent_path();
  fs::path target = outside || ec ? fs::path() : fs::canonical(folder / relative, ec);
  if (outside || (!ec && !target.empty() && !lies_inside(target, folder))) {
    *error = sheet_fault(sheet, line, "names a file outside its folder: " + name);
    return {};
  }
  fs::file_status status = ec ? fs::file_status() : fs::status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    *error = sheet_fault(sheet, line, "cannot open " + (folder / relative).string() + ": " + reason_of(ec));
    return {};
  }
  if (ec || !fs::exists(status)) {
    *error = sheet_fault(sheet, line, "names a missing file: " + name);
    return {};
  }
  if (!fs::is_regular_file(status)) {
    *error = sheet_fault(sheet, line, "names a file that is not a regular file: " + name);
    return {};
  }
  return target;
}

// One line of a sheet as the checker reads it: the words, a quoted name as
// one word.
struct SheetLine {
  int number;  // from 1
  std::string text;
  std::vector<std::string> words;
  std::vector<bool> quoted;
  bool open_quote = false;  // a quote the line never closes
};

// The words of a line. A TOC sheet's "//" outside quotes starts a comment
// to the line's end, as its reader takes it.
SheetLine split_line(int number, const std::string& text, bool slash_comments) {
  SheetLine line{number, text, {}, {}};
  // The text as a message quotes it: one line, no tabs.
  for (char& c : line.text)
    if (c == '\t' || c == '\r') c = ' ';
  while (!line.text.empty() && std::isspace(static_cast<unsigned char>(line.text.back()))) line.text.pop_back();
  line.text.erase(0, line.text.find_first_not_of(' '));
  auto comment_at = [&](size_t i) { return slash_comments && text.compare(i, 2, "//") == 0; };
  size_t i = 0;
  while (i < text.size() && !comment_at(i)) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text[i] == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) {
        end = text.size();
        line.open_quote = true;
      }
      line.words.push_back(text.substr(i + 1, end - i - 1));
      line.quoted.push_back(true);
      i = end + 1;
    } else {
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && !comment_at(end)) ++end;
      line.words.push_back(text.substr(i, end - i));
      line.quoted.push_back(false);
      i = end;
    }
  }
  return line;
}

// A sheet is text of a few kilobytes: a larger file is no sheet, and is not
// read whole into memory.
constexpr uintmax_t SHEET_MAX_SIZE = 1 << 20;

// The lines of a sheet. A control byte (NUL included) anywhere refuses it:
// a reader of C strings or of lines would see another sheet than the
// checker. Tabs are spaces, and a line may end in a carriage return.
bool sheet_lines(const std::string& path, bool slash_comments, std::vector<SheetLine>* lines,
                 std::string* error) {
  int fd = open_image_file(path, error);
  if (fd < 0) return false;
  std::string whole;
  int64_t size = host_file_size(fd);
  if (size >= 0 && static_cast<uintmax_t>(size) <= SHEET_MAX_SIZE) {
    whole.resize(static_cast<size_t>(size));
    if (!host_file_read_at(fd, 0, whole.data(), whole.size())) size = -1;
  }
  host_file_close(fd);
  if (size < 0) {
    *error = "cannot read " + path;
    return false;
  }
  if (static_cast<uintmax_t>(size) > SHEET_MAX_SIZE) {
    *error = path + " is too large for a sheet";
    return false;
  }
  std::istringstream in(whole);
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    for (char c : text) {
      auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && byte != '\t' && byte != '\r') || byte == 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        *error = sheet_fault(path, number, std::string("a control byte (") + hex + "h)");
        return false;
      }
    }
    lines->push_back(split_line(number, text, slash_comments));
  }
  return true;
}

// "mm:ss:ff" as a sector count; -1 when malformed.
int32_t parse_msf(const std::string& text) {
  int m, s, f;
  char tail;
  if (std::sscanf(text.c_str(), "%d:%d:%d%c", &m, &s, &f, &tail) != 3 || m < 0 || s < 0 || s > 59 || f < 0 ||
      f > 74 || m > 99)
    return -1;
  return msf_to_frames(m, s, f);
}

// A disc whose sectors are read directly from image files: pieces of
// sectors, each of one size (the 2048 bytes of user data alone, or whole
// 2352-byte frames) at a byte offset of one file, or zeros.
class FileDisc : public CdDisc {
 public:
  ~FileDisc() override {
    for (File& file : files_) {
      file.sound.reset();
      ::close(file.fd);
    }
  }

 protected:
  struct Piece {
    int32_t start;       // block address of its first sector
    int fd;              // -1: zeros
    int size;            // bytes of a sector in the file
    int64_t offset;      // of its first sector in the file
    bool audio = false;  // a last sector cut short is silence after the file's end
    int line = 0;        // the sheet's line that names it
    CdAudioFile* sound = nullptr;  // the file's decoded sound, read in place of its bytes
    bool big_endian = false;       // samples high byte first, swapped as they are read
  };
  bool read_sector_cooked(int32_t lba, uint8_t* out) override {
    const Piece& p = piece_at(lba);
    return read_piece(p, lba, p.size == CD_RAW_SIZE ? CD_HEADER_END : 0, out, CD_COOKED_SIZE);
  }
  bool read_sector_raw(int32_t lba, uint8_t* out) override {
    const Piece& p = piece_at(lba);
    if (p.size == CD_RAW_SIZE) return read_piece(p, lba, 0, out, CD_RAW_SIZE);
    uint8_t cooked[CD_COOKED_SIZE];
    if (!read_piece(p, lba, 0, cooked, CD_COOKED_SIZE)) return false;
    make_raw_sector(lba, cooked, out);
    return true;
  }
  std::string file_at(int32_t lba) const override {
    int fd = pieces_.empty() ? -1 : piece_at(lba).fd;
    for (const File& file : files_)
      if (file.fd == fd) return file.name;
    return path_;
  }
  // Opens a file the disc reads while it lives, named by a sheet's line;
  // -1 when it cannot, and its size in *size.
  int open_file(const fs::path& file, int64_t* size, const std::string& sheet, int line, std::string* error) {
    int fd = open_image_file(file.string(), error);
    if (fd < 0) {
      *error = sheet_fault(sheet, line, *error);
      return -1;
    }
    files_.push_back({fd, file.string(), nullptr});
    *size = host_file_size(fd);
    return fd;
  }
  // The sound of the file open_file opened last, which its sectors are
  // read from from now on, and its size in *size; nullptr when it cannot be
  // played, with *error naming the line, why and the file as named there.
  CdAudioFile* decode_file(int64_t* size, const std::string& sheet, int line, const std::string& name,
                           std::string* error) {
    File& file = files_.back();
    std::string why;
    file.sound = CdAudioFile::open(file.fd, &why);
    if (!file.sound) {
      *error = sheet_fault(sheet, line, "names " + why + ": " + name);
      return nullptr;
    }
    *size = file.sound->size();
    return file.sound.get();
  }
  // Whether the sector's bytes lie in its file as it is now: the whole
  // sector, or of an audio sector its first byte.
  bool holds(int32_t lba) const {
    const Piece& p = piece_at(lba);
    if (p.fd < 0) return true;
    int64_t at = p.offset + static_cast<int64_t>(lba - p.start) * p.size;
    int64_t size = host_file_size(p.fd);
    return p.audio ? at < size : at + p.size <= size;
  }
  const Piece& piece_at(int32_t lba) const {
    size_t found = 0;
    for (size_t i = 0; i < pieces_.size(); ++i)
      if (pieces_[i].start <= lba) found = i;
    return pieces_[found];
  }
  std::vector<Piece> pieces_;  // in the order of their block addresses

 private:
  static bool read_piece(const Piece& p, int32_t lba, int skip, uint8_t* out, int size) {
    if (p.fd < 0) {
      std::memset(out, 0, static_cast<size_t>(size));
      return true;
    }
    int64_t at = p.offset + static_cast<int64_t>(lba - p.start) * p.size + skip;
    int64_t got = p.sound ? p.sound->read(out, size, at)
                          : ::pread(p.fd, out, static_cast<size_t>(size), static_cast<off_t>(at));
    if (p.big_endian)
      for (int64_t i = 0; i + 1 < got; i += 2) std::swap(out[i], out[i + 1]);
    if (got == size) return true;
    // Only a sector that begins in the file: one wholly past its end (a
    // file cut since) holds nothing of it.
    if (!p.audio || got <= 0) return false;
    std::memset(out + got, 0, static_cast<size_t>(size - got));
    return true;
  }
  struct File {
    int fd;
    std::string name;
    std::unique_ptr<CdAudioFile> sound;
  };
  std::vector<File> files_;
};

// How a CUE sheet's FILE line says its file holds its sectors.
enum class CueFileType { Binary, Motorola, Sound };
struct CueFileWord {
  const char* word;
  CueFileType type;
};
// The CUE format's own words, and OGG and FLAC, which rippers add. A sound
// file is decoded whatever its bytes hold, so a WAVE file holding FLAC
// plays too.
constexpr CueFileWord CUE_FILE_TYPES[] = {
    {"BINARY", CueFileType::Binary}, {"MOTOROLA", CueFileType::Motorola}, {"WAVE", CueFileType::Sound},
    {"AIFF", CueFileType::Sound},    {"MP3", CueFileType::Sound},         {"OGG", CueFileType::Sound},
    {"FLAC", CueFileType::Sound},
};

// A CUE sheet read directly: its tracks lie in one or more files, each
// file whole on the disc from its first sector, its tracks one after the
// other. A track starts at its INDEX 01; a PREGAP before it and a POSTGAP
// after it are silence that lies in no file.
class CueDisc : public FileDisc {
 public:
  bool open(const std::string& path, std::string* error) {
    path_ = path;
    std::vector<SheetLine> lines;
    if (!sheet_lines(path, false, &lines, error)) return false;
    struct File {
      int fd;
      int64_t size;  // of its sectors' bytes: a sound file's decoded
      const CueFileWord* type;
      CdAudioFile* sound;
    };
    std::vector<File> files;
    for (const SheetLine& line : lines) {
      const std::vector<std::string>& words = line.words;
      std::string key = words.empty() ? std::string() : upper(words[0]);
      auto refuse = [&](const std::string& what) {
        *error = sheet_fault(path, line.number, what);
        return false;
      };
      if (key == "FILE") {
        if (words.size() < 2) return refuse("a FILE line without its file");
        if (words.size() < 3) return refuse("a FILE line without its type: " + line.text);
        const CueFileWord* type = nullptr;
        for (const CueFileWord& known : CUE_FILE_TYPES)
          if (upper(words[2]) == known.word) type = &known;
        if (!type) return refuse("a file of a type that is not read: " + line.text);
        fs::path file = sheet_file(path, line.number, words[1], error);
        if (file.empty()) return false;
        File opened{-1, 0, type, nullptr};
        opened.fd = open_file(file, &opened.size, path, line.number, error);
        if (opened.fd < 0) return false;
        if (type->type == CueFileType::Sound &&
            !(opened.sound = decode_file(&opened.size, path, line.number, words[1], error)))
          return false;
        files.push_back(opened);
      } else if (key == "TRACK") {
        if (words.size() < 3) return refuse("a TRACK line without its number and mode: " + line.text);
        std::string mode = upper(words[2]);
        int size = mode == "MODE1/2048" ? CD_COOKED_SIZE
                   : (mode == "AUDIO" || mode == "MODE1/2352") ? CD_RAW_SIZE
                                                               : 0;
        int number = std::atoi(words[1].c_str());
        if (files.empty() || size == 0 || number < 1 || number > 99 ||
            (!parts_.empty() && number != parts_.back().number + 1))
          return refuse("a track that cannot be read: " + line.text);
        if (mode != "AUDIO" && files.back().type->type != CueFileType::Binary)
          return refuse("a data track in a file of type " + std::string(files.back().type->word) +
                        ", which holds only sound: " + line.text);
        parts_.push_back({number, line.number, mode == "AUDIO", size, files.size() - 1});
      } else if (key == "INDEX" && words.size() >= 3 && !parts_.empty()) {
        int index = std::atoi(words[1].c_str());
        if (index == 1) parts_.back().index = parse_msf(words[2]);
        if (index == 0 && (parts_.back().index0 = parse_msf(words[2])) < 0)
          return refuse("a time that is no minute:second:frame: " + line.text);
      } else if (key == "PREGAP" || key == "POSTGAP") {
        if (parts_.empty()) return refuse("a line before the first track: " + line.text);
        int32_t length = words.size() == 2 ? parse_msf(words[1]) : -1;
        if (length < 0) return refuse("a " + key + " line without its length: " + line.text);
        (key == "PREGAP" ? parts_.back().pregap : parts_.back().postgap) = length;
      }
    }
    if (parts_.empty()) {
      *error = path + " holds no tracks";
      return false;
    }
    // Where each part's sectors begin in its file: the file's first sector
    // for its first track, else the track's INDEX 00 (its pregap in its
    // file), else its INDEX 01.
    for (size_t i = 0; i < parts_.size(); ++i) {
      Part& p = parts_[i];
      if (p.index < 0) {
        *error = track_fault(path, p.line, p.number, "has no start");
        return false;
      }
      if (p.index0 > p.index) {
        *error = track_fault(path, p.line, p.number, "has its INDEX 00 after its INDEX 01");
        return false;
      }
      bool first_in_file = i == 0 || parts_[i - 1].file != p.file;
      p.first = first_in_file ? 0 : p.index0 >= 0 ? p.index0 : p.index;
      if (!first_in_file && p.first <= parts_[i - 1].index) {
        *error = track_fault(path, p.line, p.number, "starts before the one before it");
        return false;
      }
    }
    // Byte offsets within each file, then block addresses on the disc, in
    // 64 bits: a file far larger than any disc makes a disc too long, never
    // a wrapped address.
    int64_t at = 0;  // the next sector's block address
    auto gap = [&](const Part& p, int32_t length) {
      if (length > 0) pieces_.push_back({static_cast<int32_t>(at), -1, p.size, 0, false, p.line});
      at += length;
    };
    for (size_t i = 0; i < parts_.size(); ++i) {
      Part& p = parts_[i];
      const File& file = files[p.file];
      if (p.first > 0) {
        const Part& before = parts_[i - 1];
        p.offset = before.offset + static_cast<int64_t>(p.first - before.first) * before.size;
      }
      if (p.offset + static_cast<int64_t>(p.index - p.first) * p.size >= file.size) {
        *error = track_fault(path, p.line, p.number, "lies past the end of its file");
        return false;
      }
      bool last_in_file = i + 1 == parts_.size() || parts_[i + 1].file != p.file;
      if (last_in_file && !p.audio && (file.size - p.offset) % p.size != 0) {
        *error = track_fault(path, p.line, p.number, "lies in a file that is cut short");
        return false;
      }
      gap(p, p.pregap);
      tracks_.push_back({p.number, p.audio, static_cast<int32_t>(at + p.index - p.first)});
      pieces_.push_back({static_cast<int32_t>(at), file.fd, p.size, p.offset, p.audio, p.line, file.sound,
                         file.type->type == CueFileType::Motorola});
      at += sectors_of(i, file.size);
      gap(p, p.postgap);
      if (at > CD_MAX_LEADOUT) return too_long(path, error);
    }
    leadout_ = static_cast<int32_t>(at);
    return true;
  }

 private:
  struct Part {
    int number;
    int line;  // the TRACK line
    bool audio;
    int size;
    size_t file;
    int32_t index = -1;   // INDEX 01 in sectors from the file's start
    int32_t index0 = -1;  // INDEX 00, -1 without one
    int32_t pregap = 0;   // sectors of silence before the track's data
    int32_t postgap = 0;  // and after it
    int32_t first = 0;    // the part's first sector in its file
    int64_t offset = 0;   // the byte offset of that sector in the file
  };
  // Sectors of part i up to the next part's first in its file, or the
  // file's end; an audio file's last sector cut short counts.
  int64_t sectors_of(size_t i, int64_t file_size) const {
    const Part& p = parts_[i];
    if (i + 1 < parts_.size() && parts_[i + 1].file == p.file) return parts_[i + 1].first - p.first;
    return (file_size - p.offset + (p.audio ? p.size - 1 : 0)) / p.size;
  }
  std::vector<Part> parts_;
};

// The track modes a TOC sheet may give.
bool toc_track_mode(const std::string& mode) {
  static const char* const MODES[] = {"AUDIO", "MODE0", "MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1",
                                      "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW"};
  for (const char* known : MODES)
    if (mode == known) return true;
  return false;
}

// The reader takes every data line's data as whole raw sectors, a FILE's
// and a DATAFILE's alike, whatever the track's mode.
constexpr int TOC_FILE_SECTOR = CD_RAW_SIZE;
// The mode of a TOC sheet's data tracks of 2048-byte sectors: the reader
// would take their files as whole frames too, so a sheet with one is read
// here, directly, as a CUE sheet is.
constexpr const char* TOC_COOKED_MODE = "MODE1";
// The reader takes a longer line as two.
constexpr size_t TOC_READER_LINE = 511;

// A time of a TOC sheet: "mm:ss:ff", or 0; -1 otherwise.
int32_t toc_time(const std::string& word) { return word == "0" ? 0 : parse_msf(word); }

// The track modes whose data the reader measures by their FILE lines alone.
// It ends in a divide by zero on such a track that no FILE line with a
// length measures (a DATAFILE, a SILENCE, a FILE to its file's end), and on a
// DATAFILE without a length in the track right after one.
bool toc_measured_mode(const std::string& mode) {
  return mode == "MODE2" || mode == "MODE2_FORM1" || mode == "MODE2_FORM2";
}

// Whether a DATAFILE line (DATAFILE NAME [#OFFSET] [LENGTH]) gives a length.
bool toc_datafile_length(const std::vector<std::string>& words) {
  for (size_t i = 2; i < words.size(); ++i)
    if (words[i][0] != '#') return true;
  return false;
}

// A FILE line of a measured track gets a length: without one, or with 0,
// the rest of its file from its start, which must end with a whole frame.
// Its words: FILE NAME [START [LENGTH]].
std::string measure_toc_file(const fs::path& file, SheetLine* line) {
  std::vector<std::string>* words = &line->words;
  if (words->size() > 4) return "a FILE line with words after its length";
  int32_t start = words->size() > 2 ? toc_time((*words)[2]) : 0;
  int32_t length = words->size() > 3 ? toc_time((*words)[3]) : 0;
  if (start < 0 || length < 0) return "a time that is no minute:second:frame";
  if (length == 0) {
    std::error_code ec;
    int64_t rest = static_cast<int64_t>(fs::file_size(file, ec)) - static_cast<int64_t>(start) * TOC_FILE_SECTOR;
    int64_t sectors = ec ? 0 : std::max<int64_t>(rest, 0) / TOC_FILE_SECTOR;
    if (sectors == 0) return "a track with nothing in its file after its start";
    if (rest % TOC_FILE_SECTOR != 0) return "names a file that is cut short";
    if (sectors > msf_to_frames(99, 59, 74)) return "a track longer than a CD can be";
    char msf[16];
    std::snprintf(msf, sizeof msf, "%02d:%02d:%02d", static_cast<int>(sectors / (60 * CD_FRAMES_PER_SECOND)),
                  static_cast<int>(sectors / CD_FRAMES_PER_SECOND % 60), static_cast<int>(sectors % CD_FRAMES_PER_SECOND));
    words->resize(4, "0");
    line->quoted.resize(4, false);
    (*words)[3] = msf;
  }
  return {};
}

// A word the reader would read otherwise than the checker: a quote or a
// backslash inside it, or "//" inside a quoted name (the reader starts a
// comment there).
bool toc_word_misread(const std::string& word, bool quoted) {
  return word.find('\\') != std::string::npos || (quoted ? word.find("//") : word.find('"')) != std::string::npos;
}

// A TOC sheet for the reader, made from the words the checker read and
// nothing else, one line for each line of the sheet (so that the reader's
// line numbers are the sheet's): each name checked and made absolute, since
// the reader takes names relative to the current folder; those lines into
// *checked_lines, the files they name into *files, the line of each track
// into *track_lines.
bool checked_toc(const std::string& path, std::string* checked, std::vector<SheetLine>* checked_lines,
                 std::vector<fs::path>* files, std::vector<int>* track_lines, bool* cooked, std::string* error) {
  std::vector<SheetLine>& lines = *checked_lines;
  if (!sheet_lines(path, true, &lines, error)) return false;
  bool any_file = false;
  std::string before;    // the mode of the track before
  std::string mode;      // of the track the lines belong to
  bool measured = true;  // whether a FILE line with a length measures it
  auto unmeasured = [&]() {
    if (measured) return false;
    *error = sheet_fault(path, track_lines->back(), "a " + mode + " track that no FILE line with a length measures");
    return true;
  };
  for (SheetLine& line : lines) {
    std::vector<std::string>& words = line.words;
    std::string key = words.empty() ? std::string() : upper(words[0]);
    // The reader trusts its sheet: anything it could stumble on is refused here.
    std::string fault;
    if (line.open_quote)
      fault = "a quote that the line does not close";
    else if (key == "TRACK" && (words.size() < 2 || !toc_track_mode(upper(words[1]))))
      fault = "a track without its mode";
    else if (key == "TRACK" && track_lines->size() >= CD_MAX_TRACKS)
      fault = "more than 99 tracks";
    for (size_t i = 0; fault.empty() && i < words.size(); ++i)
      if (!line.quoted[i] && words[i].find(':') != std::string::npos && parse_msf(words[i]) < 0) fault = "a time that is no minute:second:frame";
    if (!fault.empty()) {
      *error = sheet_fault(path, line.number, fault + ": " + line.text);
      return false;
    }
    if (key == "TRACK") {
      if (unmeasured()) return false;
      track_lines->push_back(line.number);
      before = mode;
      mode = upper(words[1]);
      measured = !toc_measured_mode(mode);
      *cooked = *cooked || mode == TOC_COOKED_MODE;
    }
    if ((key == "FILE" || key == "AUDIOFILE" || key == "DATAFILE") && words.size() >= 2) {
      fs::path file = sheet_file(path, line.number, words[1], error);
      if (file.empty()) return false;
      any_file = true;
      files->push_back(file);
      words[1] = file.string();
      if (key == "DATAFILE" && toc_measured_mode(before) && !toc_datafile_length(words))
        fault = "a DATAFILE without a length right after a " + before + " track";
      else if (key != "DATAFILE" && toc_measured_mode(mode))
        fault = measure_toc_file(file, &line);
      if (!fault.empty()) {
        *error = sheet_fault(path, line.number, fault + ": " + line.text);
        return false;
      }
      measured = measured || key != "DATAFILE";
    }
    std::string copy;
    for (size_t i = 0; i < words.size(); ++i) {
      if (toc_word_misread(words[i], line.quoted[i])) {
        *error = sheet_fault(path, line.number, "a word the reader would read otherwise: " + words[i]);
        return false;
      }
      copy += (i ? " " : "") + (line.quoted[i] ? '"' + words[i] + '"' : words[i]);
    }
    if (copy.size() > TOC_READER_LINE) {
      *error = sheet_fault(path, line.number, "a line longer than the reader takes (" +
                                                   std::to_string(TOC_READER_LINE) + " bytes, its file's full name counted)");
      return false;
    }
    *checked += copy + "\n";
  }
  if (unmeasured()) return false;
  if (!any_file) {
    *error = path + " names no file";
    return false;
  }
  return true;
}

// A TOC sheet laid out line by line. With a MODE1 track it is read
// directly: its tracks are MODE1 (2048-byte sectors), MODE1_RAW and AUDIO
// (whole frames). Each track's data lines (FILE, AUDIOFILE, DATAFILE, and
// SILENCE, PAUSE and ZERO as zeros) follow one another on the disc (a FILE
// or AUDIOFILE naming a .wav file gives its sound, after its header), and a
// track starts at its START (after its PREGAP) or at its first sector. A
// line this reading cannot place is refused with its line, never read
// otherwise. The reader of the other sheets (for_reader) gets the same
// layout, in whole frames for every mode, and only where it reads what the
// layout names: every sector from one file, sector n at frame n of it.
class TocDisc : public FileDisc {
 public:
  // The lines as the checker hands them to the reader: each file checked
  // and named in full, each measured track's FILE given its length.
  bool open(const std::string& path, const std::vector<SheetLine>& lines, bool for_reader, std::string* error) {
    path_ = path;
    int64_t at = 0;      // the next sector's block address
    int64_t begin = 0;   // the current track's first sector
    int size = 0;        // the current track's sector size; 0 before a track
    int braces = 0;      // inside a CD_TEXT block
    fs::path only;       // the reader's one file
    const std::string beside = for_reader ? "" : " beside a MODE1 track";
    for (const SheetLine& line : lines) {
      const std::vector<std::string>& words = line.words;
      auto refuse = [&](const std::string& what) {
        *error = sheet_fault(path, line.number, what + ": " + line.text);
        return false;
      };
      int opened = braces;
      // A quoted word is a name, whatever it holds.
      for (size_t i = 0; i < words.size(); ++i) {
        if (line.quoted[i]) continue;
        braces += static_cast<int>(std::count(words[i].begin(), words[i].end(), '{'));
        braces -= static_cast<int>(std::count(words[i].begin(), words[i].end(), '}'));
      }
      braces = std::max(braces, 0);
      if (words.empty() || opened > 0 || braces > 0) continue;
      std::string key = upper(words[0]);
      if (key == "CD_DA" || key == "CD_ROM" || key == "CD_ROM_XA" || key == "CATALOG" || key == "ISRC" ||
          key == "COPY" || key == "NO" || key == "PRE_EMPHASIS" || key == "TWO_CHANNEL_AUDIO" ||
          key == "FOUR_CHANNEL_AUDIO" || key == "INDEX" || key == "CD_TEXT" || key == "}")
        continue;
      if (key == "TRACK") {
        std::string mode = words.size() > 1 ? upper(words[1]) : std::string();
        // The reader takes every mode but MODE0.
        size = for_reader ? (mode == "MODE0" ? 0 : TOC_FILE_SECTOR)
               : mode == TOC_COOKED_MODE                  ? CD_COOKED_SIZE
               : (mode == "AUDIO" || mode == "MODE1_RAW") ? CD_RAW_SIZE
                                                          : 0;
        if (size == 0) return refuse("a track of a mode that is not read" + beside);
        // Sub-channel data after each sector would be read as the sectors
        // that follow.
        for (size_t i = 2; i < words.size(); ++i)
          if (upper(words[i]) == "RW" || upper(words[i]) == "RW_RAW")
            return refuse("a track with sub-channel data, which is not read");
        if (!tracks_.empty() && !ends(at, path, error)) return false;
        begin = at;
        track_line_ = line.number;
        tracks_.push_back({static_cast<int>(tracks_.size()) + 1, mode == "AUDIO", static_cast<int32_t>(at)});
        starts_.push_back(false);
        continue;
      }
      if (size == 0) return refuse("a line before the first track");
      if (key == "FILE" || key == "AUDIOFILE" || key == "DATAFILE") {
        if (words.size() < 2) return refuse("a line without its file");
        fs::path file = words[1];
        // NAME [#OFFSET] START [LENGTH], a DATAFILE without its START.
        size_t i = 2;
        int64_t offset = 0;
        if (i < words.size() && words[i][0] == '#') {
          const std::string digits = words[i++].substr(1);
          if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
            return refuse("a byte offset that is no number");
          offset = std::stoll(digits);
        }
        int32_t start = 0, length = -1;
        if (key != "DATAFILE") {
          if (i >= words.size() || (start = toc_time(words[i++])) < 0) return refuse("a file line without its start");
        }
        if (i < words.size() && (length = toc_time(words[i++])) < 0) return refuse("a time that is no minute:second:frame");
        if (i < words.size()) return refuse("a file line with words after its length");
        // A WAVE file's sectors are its sound, after its header: the
        // reader would read the header and all as frames.
        bool audio = tracks_.back().audio;
        bool wave = key != "DATAFILE" && lower_extension(file.string()) == ".wav";
        if (wave && for_reader) return refuse("a WAVE file, which the reader would read as frames, its header too");
        if (wave && !audio) return refuse("a WAVE file in a data track, which holds only sound");
        int64_t file_size = 0;
        int fd = open_file(file, &file_size, path, line.number, error);
        if (fd < 0) return false;
        CdAudioFile* sound = wave ? decode_file(&file_size, path, line.number, file.string(), error) : nullptr;
        if (wave && !sound) return false;
        offset += static_cast<int64_t>(start) * size;
        int64_t rest = file_size - offset;
        if (rest < 0 || (length >= 0 && rest / size < length)) return refuse("names more than its file holds");
        if (length < 0 && !audio && rest % size != 0) return refuse("names a file that is cut short");
        // An audio file's last sector cut short counts.
        int64_t sectors = length >= 0 ? length : (rest + (audio ? size - 1 : 0)) / size;
        if (sectors == 0) return refuse("names nothing of its file");
        if (for_reader && only.empty()) only = file;
        if (for_reader && file != only) return refuse("a second file, which the reader would not read");
        if (for_reader && offset != at * size)
          return refuse("a place in its file other than its place on the disc, where the reader would read it");
        if (!add({static_cast<int32_t>(at), fd, size, offset, audio, line.number, sound}, sectors, &at, path, error))
          return false;
      } else if (key == "SILENCE" || key == "PAUSE" || key == "ZERO" || key == "PREGAP") {
        int32_t length = toc_time(words.back());
        if (words.size() < 2 || length <= 0) return refuse("a line without its length");
        if (key == "PREGAP" && (at != begin || starts_.back())) return refuse("a PREGAP after the track's data");
        if (for_reader) return refuse("zeros, which the reader would read from its file");
        if (!add({static_cast<int32_t>(at), -1, size, 0, false, line.number}, length, &at, path, error)) return false;
        if (key == "PREGAP") {
          tracks_.back().start = static_cast<int32_t>(at);
          starts_.back() = true;
        }
      } else if (key == "START") {
        int32_t length = words.size() > 1 ? toc_time(words[1]) : static_cast<int32_t>(at - begin);
        if (length < 0 || words.size() > 2) return refuse("a time that is no minute:second:frame");
        if (starts_.back()) return refuse("a second start of one track");
        tracks_.back().start = static_cast<int32_t>(begin + length);
        starts_.back() = true;
      } else {
        return refuse("a line that is not read" + beside);
      }
    }
    if (tracks_.empty()) {
      *error = path + " holds no tracks";
      return false;
    }
    if (!ends(at, path, error)) return false;
    leadout_ = static_cast<int32_t>(at);
    return true;
  }

 private:
  // The piece of sectors on the disc from *at on.
  bool add(const Piece& piece, int64_t sectors, int64_t* at, const std::string& path, std::string* error) {
    if (*at + sectors > CD_MAX_LEADOUT) return too_long(path, error);
    pieces_.push_back(piece);
    *at += sectors;
    return true;
  }
  // The current track, ending at block address at, starts inside its data.
  bool ends(int64_t at, const std::string& path, std::string* error) {
    if (tracks_.back().start < at) return true;
    *error = track_fault(path, track_line_, tracks_.back().number, "holds no sector after its start");
    return false;
  }
  std::vector<bool> starts_;  // whether each track's start was given
  int track_line_ = 0;        // the current track's TRACK line
};

#ifdef RYT_HAVE_CDIO
// TOC sheets and host devices, through libcdio.
class CdioDisc : public TocDisc {
 public:
  ~CdioDisc() override {
    if (cdio_) cdio_destroy(cdio_);
  }
  // A host device: its tracks as the reader finds them, each of which must
  // read at its first and last sectors.
  bool open_device(CdIo_t* cdio, const std::string& path, std::string* error) {
    path_ = path;
    cdio_ = cdio;
    auto refuse_track = [&](int t, const std::string& what) {
      *error = track_fault(path, 0, t, what);
      return false;
    };
    track_t first = cdio_get_first_track_num(cdio_);
    track_t count = cdio_get_num_tracks(cdio_);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 || first + count - 1 > 99) {
      *error = path + " holds no tracks";
      return false;
    }
    for (track_t t = first; t < first + count; ++t) {
      lsn_t start = cdio_get_track_lsn(cdio_, t);
      track_format_t format = cdio_get_track_format(cdio_, t);
      if (start == CDIO_INVALID_LSN || format == TRACK_FORMAT_ERROR) return refuse_track(t, "cannot be read");
      tracks_.push_back({t, format == TRACK_FORMAT_AUDIO, start});
    }
    lsn_t end = cdio_get_track_lsn(cdio_, CDIO_CDROM_LEADOUT_TRACK);
    if (end == CDIO_INVALID_LSN) {
      *error = path + " has no lead-out";
      return false;
    }
    if (end > CD_MAX_LEADOUT) return too_long(path, error);
    leadout_ = end;
    for (size_t i = 0; i < tracks_.size(); ++i) {
      int32_t last = (i + 1 < tracks_.size() ? tracks_[i + 1].start : leadout_) - 1;
      uint8_t raw[CD_RAW_SIZE];
      if (last < tracks_[i].start || !read_sector_raw(tracks_[i].start, raw) || !read_sector_raw(last, raw))
        return refuse_track(tracks_[i].number, "lies past the end of its file");
    }
    return true;
  }
  // A sheet laid out by TocDisc::open for the reader: the reader must place
  // its tracks there and read each line's first and last sectors from the
  // place of its file that the line names. Its own first track start and
  // lead-out are not taken: it places a first track whose DATAFILE gives a
  // length by that length, and its lead-out with it.
  bool attach(CdIo_t* cdio, const std::string& path, const std::vector<int>& track_lines, std::string* error) {
    cdio_ = cdio;
    track_t first = cdio_get_first_track_num(cdio_);
    track_t count = cdio_get_num_tracks(cdio_);
    if (first == CDIO_INVALID_TRACK || count != tracks_.size() || track_lines.size() != tracks_.size()) {
      *error = path + " holds other tracks to the reader";
      return false;
    }
    for (size_t i = 1; i < tracks_.size(); ++i) {
      if (cdio_get_track_lsn(cdio_, static_cast<track_t>(first + i)) != tracks_[i].start) {
        *error = track_fault(path, track_lines[i], tracks_[i].number, "starts elsewhere to the reader");
        return false;
      }
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      int32_t last = (i + 1 < pieces_.size() ? pieces_[i + 1].start : leadout_) - 1;
      if (!reads_as_laid_out(first, pieces_[i].start) || !reads_as_laid_out(first, last)) {
        *error = sheet_fault(path, pieces_[i].line, "the reader would not read what the line names");
        return false;
      }
    }
    return true;
  }

 protected:
  bool read_sector_cooked(int32_t lba, uint8_t* out) override {
    return holds(lba) && cdio_read_data_sectors(cdio_, out, lba, CD_COOKED_SIZE, 1) == DRIVER_OP_SUCCESS;
  }
  bool read_sector_raw(int32_t lba, uint8_t* out) override {
    const CdTrack* track = track_at(lba);
    // The reader reads an audio file's last sector as far as the file
    // goes: silence after it.
    if (track && track->audio) {
      std::memset(out, 0, CD_RAW_SIZE);
      return holds(lba) && cdio_read_audio_sectors(cdio_, out, lba, 1) == DRIVER_OP_SUCCESS;
    }
    uint8_t cooked[CD_COOKED_SIZE];
    if (!read_sector_cooked(lba, cooked)) return false;
    make_raw_sector(lba, cooked, out);
    return true;
  }

 private:
  // A sheet's sector (at least a byte of it in its file) lies in its file
  // as it is now; the reader answers one that does not as read, with
  // nothing in it. A device's sectors are the device's to refuse.
  bool holds(int32_t lba) const { return pieces_.empty() || FileDisc::holds(lba); }
  // Whether the reader gives the sector's bytes as its file holds them at
  // the place the layout names: a data track's user data after the header
  // of its mode, an audio sector whole.
  bool reads_as_laid_out(track_t first, int32_t lba) {
    const CdTrack* track = track_at(lba);
    uint8_t own[CD_RAW_SIZE], got[CD_RAW_SIZE] = {};
    if (!track || !FileDisc::read_sector_raw(lba, own)) return false;
    if (track->audio) return read_sector_raw(lba, got) && std::memcmp(own, got, CD_RAW_SIZE) == 0;
    auto t = static_cast<track_t>(first + (track - tracks_.data()));
    int data = cdio_get_track_format(cdio_, t) == TRACK_FORMAT_XA ? CD_XA_HEADER_END : CD_HEADER_END;
    return read_sector_cooked(lba, got) && std::memcmp(own + data, got, CD_COOKED_SIZE) == 0;
  }
  CdIo_t* cdio_ = nullptr;
};

// The descriptors open on any of the files, by the file itself (device and
// inode), whatever name it was opened by.
std::vector<int> descriptors_on(const std::vector<fs::path>& files) {
  std::vector<std::pair<dev_t, ino_t>> ids;
  for (const fs::path& file : files) {
    struct stat info;
    if (::stat(file.c_str(), &info) == 0) ids.emplace_back(info.st_dev, info.st_ino);
  }
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    struct stat info;
    if (::fstat(fd, &info) != 0) continue;
    if (std::find(ids.begin(), ids.end(), std::make_pair(info.st_dev, info.st_ino)) != ids.end()) found.push_back(fd);
  }
  return found;
}

// The reader keeps the files it opened when it refuses a sheet (a length
// past a file's end, say): what it opened on them is closed here, never a
// descriptor that was open before.
CdIo_t* open_toc_reader(const std::string& sheet, const std::vector<fs::path>& files) {
  std::vector<int> before = descriptors_on(files);
  CdIo_t* cdio = cdio_open_cdrdao(sheet.c_str());
  if (!cdio) {
    for (int fd : descriptors_on(files))
      if (std::find(before.begin(), before.end(), fd) == before.end()) ::close(fd);
  }
  return cdio;
}
#endif

}  // namespace

const CdTrack* CdDisc::track_at(int32_t lba) const {
  if (lba < 0 || lba >= leadout_) return nullptr;
  const CdTrack* found = nullptr;
  for (const CdTrack& track : tracks_)
    if (track.start <= lba) found = &track;
  return found;
}

bool CdDisc::count_read() {
  ++reads_;
  if (cd_read_hook) cd_read_hook();
  int left = fail_countdown.load();
  if (left > 0) {
    fail_countdown.store(left - 1);
    if (left == 1) return false;
  }
  return true;
}

bool CdDisc::read_cooked(int32_t lba, uint8_t* out) {
  std::lock_guard<std::mutex> guard(lock_);
  const CdTrack* track = track_at(lba);
  return note_read(lba, count_read() && track && !track->audio && read_sector_cooked(lba, out));
}

bool CdDisc::read_raw(int32_t lba, uint8_t* out) {
  std::lock_guard<std::mutex> guard(lock_);
  return note_read(lba, count_read() && track_at(lba) && read_sector_raw(lba, out));
}

bool CdDisc::read_audio(int32_t lba, int16_t* out) {
  std::lock_guard<std::mutex> guard(lock_);
  const CdTrack* track = track_at(lba);
  uint8_t raw[CD_RAW_SIZE];
  if (!note_read(lba, track && track->audio && read_sector_raw(lba, raw))) return false;
  for (int i = 0; i < CD_AUDIO_FRAMES * 2; ++i)
    out[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
  return true;
}

bool CdDisc::note_read(int32_t lba, bool ok) const {
  last_failure = ok ? ReadFailure{} : ReadFailure{lba, track_at(lba) ? file_at(lba) : path_};
  return ok;
}

std::string cd_read_failure(int32_t lba) { return last_failure.lba == lba ? last_failure.file : std::string(); }

void cd_fail_read(int n) { fail_countdown.store(n); }

std::shared_ptr<CdDisc> cd_disc_open(const std::string& path, std::string* error) {
  std::string ext = lower_extension(path);
  if (ext == ".iso") {
    auto disc = std::make_shared<IsoDisc>();
    if (!disc->open(path, error)) return nullptr;
    return disc;
  }
  if (ext == ".cue") {
    auto disc = std::make_shared<CueDisc>();
    if (!disc->open(path, error)) return nullptr;
    return disc;
  }
  std::string checked;
  std::vector<SheetLine> lines;
  std::vector<fs::path> files;
  std::vector<int> track_lines;
  bool cooked = false;
  if (ext == ".toc" && !checked_toc(path, &checked, &lines, &files, &track_lines, &cooked, error)) return nullptr;
  if (cooked) {
    auto disc = std::make_shared<TocDisc>();
    if (!disc->open(path, lines, false, error)) return nullptr;
    return disc;
  }
#ifdef RYT_HAVE_CDIO
  // A sheet is laid out before the reader sees it: a line that names more
  // than its file holds, or that the reader would read elsewhere, is
  // refused by its line.
  auto disc = std::make_shared<CdioDisc>();
  if (ext == ".toc" && !disc->open(path, lines, true, error)) return nullptr;
  // The reader tells which line it refuses only as information.
  cdio_loglevel_default = CDIO_LOG_INFO;
  cdio_log_set_handler(note_cdio_log);
  CdIo_t* cdio = nullptr;
  if (ext == ".toc") {
    // The reader gets a private copy of the checked sheet; it opens the
    // named files at once, so the copy goes right after.
    std::string copy = (fs::temp_directory_path() / ("ryt-sheet-XXXXXX" + ext)).string();
    int fd = ::mkstemps(copy.data(), static_cast<int>(ext.size()));
    if (fd < 0) {
      *error = "cannot read " + path;
      return nullptr;
    }
    bool written = ::write(fd, checked.data(), checked.size()) == static_cast<ssize_t>(checked.size());
    ::close(fd);
    std::vector<std::string> notes;
    reader_notes = &notes;
    if (written) cdio = open_toc_reader(copy, files);
    reader_notes = nullptr;
    ::unlink(copy.c_str());
    if (!cdio) {
      *error = reader_refusal(path, copy, notes);
      return nullptr;
    }
    if (!disc->attach(cdio, path, track_lines, error)) return nullptr;
  } else {
    cdio = cdio_open(path.c_str(), DRIVER_DEVICE);
    if (!cdio) {
      *error = "cannot read " + path;
      return nullptr;
    }
    if (!disc->open_device(cdio, path, error)) return nullptr;
  }
  return disc;
#else
  *error = "cannot read " + path + ": built without libcdio";
  return nullptr;
#endif
}

// The drive letters

namespace {

struct Drive {
  std::string path;           // as host.ini gives it, resolved
  std::string inserted;       // a headless insertion, held until host.ini changes
  bool ejected = false;
  std::shared_ptr<CdDisc> disc;
  uint32_t generation = 0;    // counts the discs put in
  uint32_t reported = 0;      // the generation last reported as arrived
  bool reported_present = false;
};

struct DriveTable {
  std::mutex lock;
  std::array<Drive, CD_DRIVE_LETTERS> drives;
  int64_t mtime = -2;  // never read
};

DriveTable& table() {
  static DriveTable t;
  return t;
}

void notice(const std::string& text) {
  if (cd_notice_hook) cd_notice_hook(text);
}

void load_disc(Drive& drive) {
  drive.disc.reset();
  ++drive.generation;
  const std::string& path = drive.inserted.empty() ? drive.path : drive.inserted;
  if (path.empty() || drive.ejected) return;
  std::string error;
  drive.disc = cd_disc_open(path, &error);
  if (!drive.disc) notice("CD-ROM: " + error);
}

int letter_index(const std::string& key) {
  if (key.size() != 1) return -1;
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
  return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

// Reads host.ini again when it changed (lock held).
void refresh(DriveTable& t) {
  int64_t mtime = host_ini_mtime();
  if (mtime == t.mtime) return;
  t.mtime = mtime;
  std::array<std::string, CD_DRIVE_LETTERS> paths;
  for (const HostIniEntry& entry : host_ini_section("CD-ROM drives")) {
    int index = letter_index(entry.key);
    if (index >= 0 && !entry.value.empty()) paths[static_cast<size_t>(index)] = host_ini_resolve(entry.value);
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    Drive& drive = t.drives[i];
    bool held = !drive.inserted.empty();
    drive.inserted.clear();
    if (paths[i] != drive.path || held) {
      drive.path = paths[i];
      drive.ejected = false;
      load_disc(drive);
    }
  }
}

Drive* drive_at(DriveTable& t, int index) {
  if (index < 0 || index >= CD_DRIVE_LETTERS) return nullptr;
  refresh(t);
  return &t.drives[static_cast<size_t>(index)];
}

}  // namespace

bool cd_drive_mapped(int index) {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Drive* drive = drive_at(t, index);
  return drive && !drive->path.empty();
}

std::vector<int> cd_drive_list() {
  std::vector<int> list;
  for (int i = 0; i < CD_DRIVE_LETTERS; ++i)
    if (cd_drive_mapped(i)) list.push_back(i);
  return list;
}

std::shared_ptr<CdDisc> cd_drive_disc(int index) {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  Drive* drive = drive_at(t, index);
  return drive ? drive->disc : nullptr;
}

void cd_drive_recheck(int index) {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (Drive* drive = drive_at(t, index)) {
    drive->ejected = false;
    load_disc(*drive);
  }
}

void cd_drive_eject(int index) {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (Drive* drive = drive_at(t, index)) {
    drive->ejected = true;
    drive->inserted.clear();
    load_disc(*drive);
  }
}

void cd_drive_insert(int index, const std::string& path) {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (Drive* drive = drive_at(t, index)) {
    drive->inserted = host_ini_resolve(path);
    drive->ejected = false;
    load_disc(*drive);
  }
}

std::vector<CdDriveChange> cd_drive_changes() {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  refresh(t);
  std::vector<CdDriveChange> changes;
  for (int i = 0; i < CD_DRIVE_LETTERS; ++i) {
    Drive& drive = t.drives[static_cast<size_t>(i)];
    bool present = drive.disc != nullptr;
    bool replaced = drive.reported != drive.generation;
    if (drive.reported_present && (!present || replaced)) changes.push_back({i, false});
    if (present && (!drive.reported_present || replaced)) changes.push_back({i, true});
    drive.reported_present = present;
    drive.reported = drive.generation;
  }
  return changes;
}

const DevBroadcastVolume* cd_drive_volume_notice(int index) {
  static const auto notices = [] {
    std::array<DevBroadcastVolume, CD_DRIVE_LETTERS> all{};
    for (int i = 0; i < CD_DRIVE_LETTERS; ++i) {
      all[static_cast<size_t>(i)] = {sizeof(DevBroadcastVolume), DBT_DEVTYP_VOLUME, 0, 1u << i, DBTF_MEDIA};
    }
    return all;
  }();
  return index >= 0 && index < CD_DRIVE_LETTERS ? &notices[static_cast<size_t>(index)] : nullptr;
}

void cd_drive_forget_all() {
  DriveTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.drives = {};
  t.mtime = -2;
}
