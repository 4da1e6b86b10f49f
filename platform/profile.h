// Profile files (.ini): sections of "key=value" lines, read key by key and
// edited in place.
//
// Section and key names compare without regard to ASCII case and the first
// match wins. Blanks around names and values are dropped, and a value in
// double quotes loses them. Lines whose first non-blank character is ';' are
// comments. Reading accepts CR LF and LF line ends; writing uses CR LF and
// keeps every other line as it was. A save goes through a temporary file
// renamed into place, so a failed save leaves the previous file whole.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <vector>

// A profile file loaded once, read and edited in memory, saved once.
class ProfileFile {
 public:
  // Loads the file; a file that does not exist reads as empty.
  explicit ProfileFile(std::string path);

  // False when the file exists but could not be read; such a file is never
  // overwritten by save.
  bool loaded() const { return loaded_; }
  const std::string& path() const { return path_; }

  // The value, or default_value when the key is missing.
  std::string get_string(const std::string& section, const std::string& key,
                         const std::string& default_value) const;
  // An optional sign and the leading digits of the value (modulo 2^32);
  // default_value when the key is missing or its value starts with no digit.
  int get_int(const std::string& section, const std::string& key, int default_value) const;
  // The keys of the section's key lines, in file order (a repeated key once).
  std::vector<std::string> keys(const std::string& section) const;

  // Replaces the value in place, or appends the key at the end of its
  // section, or appends the section at the end of the file. False, with
  // nothing changed, for names or values a line cannot hold (line breaks,
  // an empty key, '=' in a key, ']' in a section name).
  bool set_string(const std::string& section, const std::string& key, const std::string& value);
  // Whether set_string changed what was read (a saved line rewritten alike
  // is no change).
  bool changed() const { return changed_; }

  // Writes the whole file; false when it could not be written, with the
  // system's error of the failed step in *error when given (none when the
  // file was not read and is therefore never overwritten).
  bool save(std::error_code* error = nullptr) const;

 private:
  std::string path_;
  bool loaded_ = true;
  bool changed_ = false;
  std::vector<std::string> lines_;  // without line ends
};

// Loads the file, lets edit change it and saves it whole, all under the one
// lock of the path that every writer of the process takes (plug-ins of one
// host share its ini file): a load-edit-save of one writer never loses a
// key another writer saved meanwhile. The lock may be taken again inside
// edit. Saved only when edit changed a value (ProfileFile::changed). False
// when edit answers false (nothing is saved) or the file could not be
// written.
bool profile_edit(const std::string& path, const std::function<bool(ProfileFile&)>& edit);

// Single-call forms: each loads the file, and a write saves it at once.
int profile_get_int(const std::string& section, const std::string& key, int default_value,
                    const std::string& path);
std::string profile_get_string(const std::string& section, const std::string& key,
                               const std::string& default_value, const std::string& path);
bool profile_write_string(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& path);
