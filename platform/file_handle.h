// The file object: one file opened either as a buffered stream (whole-file
// reads and writes, text files) or as a handle for random access (disk and
// card images), chosen by the open operation used. Usually a local: built
// with a path, opened, used, and closed when it goes out of scope.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class FileHandle {
 public:
  explicit FileHandle(const std::string& path);
  virtual ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Closes whatever is open; harmless when nothing is. Every open closes the
  // file the object had open before.
  void file_close();

  // Stream back-end. Text mode writes the text as it is (LF line ends).
  bool file_open_text_write();   // truncate or create
  bool file_open_text_append();  // append or create
  bool file_open_read();         // untranslated
  bool file_open_write();        // untranslated, truncate or create
  // True when at least one byte was read: a short file is no failure.
  bool file_stream_read(void* buffer, size_t size);
  // True only when every byte reached the system.
  bool file_stream_write(const void* buffer, size_t size);
  bool file_stream_seek(uint32_t position);

  // Handle back-end: opened without sharing; a second opener of the same
  // file fails while this one holds it.
  bool file_open_existing_read();
  bool file_open_always_rw();  // open or create; an existing file keeps its contents
  bool file_open_existing_rw();
  // Shared reading of a regular file only: a FIFO, a device node or a
  // folder is refused at once instead of blocking or reading endlessly.
  bool file_open_regular_read();
  // True only when exactly size bytes were read or written.
  bool file_read(void* buffer, size_t size);
  bool file_write(const void* buffer, size_t size);
  bool file_seek(uint32_t position);
  bool file_seek64(uint32_t low, int32_t high);
  // The low 32 bits of the size; 0xFFFFFFFF when the size cannot be had.
  uint32_t file_size();
  // The whole size; -1 when it cannot be had.
  int64_t file_size64();

 private:
  bool open_stream(const char* mode);

  std::string path_;
  std::FILE* stream_ = nullptr;
  int handle_ = -1;  // a host descriptor, -1 when none
};
