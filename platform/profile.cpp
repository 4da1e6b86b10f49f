/*
 * Keeps an ini file as a list of text lines and answers each lookup by scanning them, so there is
 * no index to keep in step with edits. The constructor loads and splits the file, find_section and
 * find_key turn names into line indexes, set_string rewrites or inserts lines, and save joins them
 * again. Writers in the process go through profile_edit, which holds one lock per path from load
 * to save; the single-call reads load the file without that lock.
 */
#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/file.h"

namespace {

// No '\n' here, because lines are already split at it. The fixed set does not depend on the
// locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text and is valid only as long as that text is. Text of
// blanks alone comes back empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes outside A to Z pass unchanged, so accented letters in names must match exactly.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool is_comment(std::string_view line) {
  line = trim(line);
  return !line.empty() && line.front() == ';';
}

// "[name]": the name up to the first ']' (or the line end), trimmed.
bool parse_section(std::string_view line, std::string_view* name) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return false;
  line.remove_prefix(1);
  // Whatever follows the first ']' is ignored: "[ Main ] x" and the unclosed "[Main" both name the
  // section "Main".
  size_t close = line.find(']');
  *name = trim(line.substr(0, close == std::string_view::npos ? line.size() : close));
  return true;
}

// "key=value"; comments, section lines and lines without '=' hold no key.
bool parse_key(std::string_view line, std::string_view* key, std::string_view* value) {
  std::string_view dummy;
  if (is_comment(line) || parse_section(line, &dummy)) return false;
  // Splits at the first '=', so a value may hold more of them: "path = a=b" gives key "path" and
  // value "a=b".
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = trim(line.substr(0, eq));
  if (key->empty()) return false;
  *value = trim(line.substr(eq + 1));
  return true;
}

bool is_blank_line(std::string_view line) { return trim(line).empty(); }

bool has_line_break(std::string_view text) {
  // The explicit length 3 is needed because the set includes a NUL, which would otherwise end the
  // literal early.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Line index of the first section of that name, or -1.
long find_section(const std::vector<std::string>& lines, std::string_view section) {
  // Stops at the first match, so keys under a repeated header of the same name are not reached.
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (parse_section(lines[i], &name) && same_name(name, section)) return static_cast<long>(i);
  }
  return -1;
}

// The line after the last line of the section that starts at header.
size_t section_end(const std::vector<std::string>& lines, size_t header) {
  size_t i = header + 1;
  std::string_view name;
  while (i < lines.size() && !parse_section(lines[i], &name)) ++i;
  return i;
}

// Line index of the first key of that name in the section, or -1.
long find_key(const std::vector<std::string>& lines, long header, std::string_view key) {
  // Accepts the -1 of find_section, so callers can chain the two lookups and test only the final
  // result.
  if (header < 0) return -1;
  size_t end = section_end(lines, static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    std::string_view name, value;
    if (parse_key(lines[i], &name, &value) && same_name(name, key)) return static_cast<long>(i);
  }
  return -1;
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file counts as loaded and empty, so saving can create it. Other open errors clear
    // loaded_, which makes save refuse to replace a file whose content is unknown.
    loaded_ = (errno == ENOENT);
    return;
  }
  std::string data;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      loaded_ = false;
      break;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // After a read error the part already read is dropped, so lookups answer their defaults rather
  // than from half a file.
  if (!loaded_) return;

  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    size_t len = end - start;
    // Drops one '\r' per line, since save adds its own line ends. "a\r\nb" gives the lines "a" and
    // "b"; a final newline adds no empty line.
    if (len > 0 && data[start + len - 1] == '\r') --len;
    lines_.emplace_back(data, start, len);
    start = end + 1;
  }
}

std::string ProfileFile::get_string(const std::string& section, const std::string& key,
                                    const std::string& default_value) const {
  long line = find_key(lines_, find_section(lines_, trim(section)), trim(key));
  if (line < 0) return default_value;
  std::string_view name, value;
  parse_key(lines_[static_cast<size_t>(line)], &name, &value);
  // Takes off one outer pair only. The size test keeps a lone quote as it is, while a value of two
  // quotes becomes empty.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

int ProfileFile::get_int(const std::string& section, const std::string& key,
                         int default_value) const {
  // A missing key reads as empty text here, so it falls to default_value at the digit test below.
  std::string text = get_string(section, key, std::string());
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = (text[i++] == '-');
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return default_value;
  // Unsigned, so that overflow wraps instead of being undefined: "4294967295" returns -1 and "-5"
  // becomes 0 - 5, which is -5. Parsing stops at the first non-digit, so "12ab" gives 12 and
  // "0x10" gives 0.
  uint32_t number = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    number = number * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) number = 0u - number;
  return static_cast<int>(number);
}

std::vector<std::string> ProfileFile::keys(const std::string& section) const {
  std::vector<std::string> result;
  long header = find_section(lines_, trim(section));
  if (header < 0) return result;
  size_t end = section_end(lines_, static_cast<size_t>(header));
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    std::string_view name, value;
    if (!parse_key(lines_[i], &name, &value)) continue;
    bool seen = false;
    // Compared without case, so "Key" followed by "key" is listed once, in the first spelling.
    for (const std::string& k : result) seen = seen || same_name(k, name);
    if (!seen) result.emplace_back(name);
  }
  return result;
}

bool ProfileFile::set_string(const std::string& section_in, const std::string& key_in,
                             const std::string& value) {
  // section and key are views into the parameters, so those strings must stay unchanged until the
  // function returns. The value is stored as passed, and get_string drops its outer blanks when
  // reading it back.
  std::string_view section = trim(section_in);
  std::string_view key = trim(key_in);
  // The checks refuse names that would not read back as written: a section would end at an inner
  // ']', and a key starting with ';' or '[' would turn its line into a comment or a header.
  if (section.empty() || section.find(']') != std::string_view::npos || has_line_break(section))
    return false;
  if (key.empty() || key.find('=') != std::string_view::npos || key.front() == ';' ||
      key.front() == '[' || has_line_break(key))
    return false;
  if (has_line_break(value)) return false;

  long header = find_section(lines_, section);
  if (header < 0) {
    // A blank line keeps the new section apart from the one before it.
    if (!lines_.empty() && !is_blank_line(lines_.back())) lines_.emplace_back();
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(std::string(key) + "=" + value);
    changed_ = true;
    return true;
  }
  long line = find_key(lines_, header, key);
  if (line >= 0) {
    std::string_view name, old_value;
    std::string& text = lines_[static_cast<size_t>(line)];
    parse_key(text, &name, &old_value);
    // Built in a separate string because name is a view into text, which is overwritten below. The
    // key keeps the spelling it has in the file.
    std::string replaced = std::string(name) + "=" + value;
    // Compares whole lines, so setting "a = 1" to 1 counts as a change, since the line becomes
    // "a=1".
    if (replaced != text) changed_ = true;
    text = std::move(replaced);
    return true;
  }
  // After the section's last non-blank line, so blank lines that separate it
  // from the next section stay below the new key.
  size_t at = section_end(lines_, static_cast<size_t>(header));
  while (at > static_cast<size_t>(header) + 1 && is_blank_line(lines_[at - 1])) --at;
  // With "[A]" at 0, "a=1" at 1, a blank at 2 and "[B]" at 3, the section ends at 3 and the step
  // back gives 2, so the key goes in right after "a=1". The lower bound above keeps the new key
  // below its header even in an empty section.
  lines_.insert(lines_.begin() + static_cast<long>(at), std::string(key) + "=" + value);
  changed_ = true;
  return true;
}

bool ProfileFile::save(std::error_code* error) const {
  if (error) error->clear();
  // Returns false with the error left clear, which tells this refusal from a failed write.
  if (!loaded_ || path_.empty()) return false;
  std::string data;
  // Each line gets CR LF, the last one too, even if the file read had no final line end.
  for (const std::string& line : lines_) {
    data += line;
    data += "\r\n";
  }

  // The callback counts a short write as failure, so only a complete copy is reported as written.
  return host_file_write_replacing(
      path_, [&](int fd) { return host_file_write(fd, data.data(), data.size()) == static_cast<int64_t>(data.size()); },
      error);
}

int profile_get_int(const std::string& section, const std::string& key, int default_value,
                    const std::string& path) {
  return ProfileFile(path).get_int(section, key, default_value);
}

std::string profile_get_string(const std::string& section, const std::string& key,
                               const std::string& default_value, const std::string& path) {
  return ProfileFile(path).get_string(section, key, default_value);
}

// Plug-ins of one host share its ini file and may write it from different
// threads: each read-change-save of one path is done whole before the next.
// Recursive, so that an edit may write through the single-call forms.
static std::recursive_mutex& path_write_lock(const std::string& path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::recursive_mutex>> locks;
  std::error_code error;
  // Made absolute and normalised so that spellings such as "x/../a.ini" and "a.ini" share one
  // lock.
  std::string key = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) key = path;
  // Guards only the table. Entries are not removed and each mutex has its own allocation, so the
  // returned reference stays valid after this guard is released and while the map grows.
  std::lock_guard<std::mutex> guard(table_lock);
  auto& lock = locks[key];
  if (!lock) lock = std::make_unique<std::recursive_mutex>();
  return *lock;
}

bool profile_edit(const std::string& path, const std::function<bool(ProfileFile&)>& edit) {
  // Taken before the load, so the file read already holds what the previous writer saved.
  std::lock_guard<std::recursive_mutex> guard(path_write_lock(path));
  ProfileFile file(path);
  // A file that would be written as it stands is left alone: one that
  // cannot be written then says nothing of settings nobody changed.
  return edit(file) && (!file.changed() || file.save());
}

bool profile_write_string(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& path) {
  // A refused name or value makes the edit answer false, so nothing is saved; writing the line
  // already there succeeds without touching the file.
  return profile_edit(path, [&](ProfileFile& file) { return file.set_string(section, key, value); });
}
