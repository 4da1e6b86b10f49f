/*
 * Keeps one path and two ways to hold it open: a buffered C stream or a host descriptor, at most
 * one of them at a time. Each open operation goes through file_close first, so an object can
 * switch from one way to the other without leaking what it held. The calls of one back-end look
 * only at their own member, so a stream read after a descriptor open simply fails.
 */
#include "platform/file_handle.h"

#include "platform/file.h"

FileHandle::FileHandle(const std::string& path) : path_(path) {}

FileHandle::~FileHandle() { file_close(); }

// Both members are reset after their release, so a second call, such as the destructor's after an
// explicit close, finds nothing to do.
void FileHandle::file_close() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (handle_ != HOST_FILE_NONE) {
    host_file_close(handle_);
    handle_ = HOST_FILE_NONE;
  }
}

bool FileHandle::open_stream(const char* mode) {
  file_close();
  stream_ = std::fopen(path_.c_str(), mode);
  return stream_ != nullptr;
}

// No line-end translation on this host: text and binary modes are the same.
bool FileHandle::file_open_text_write() { return open_stream("w"); }
bool FileHandle::file_open_text_append() { return open_stream("a"); }
bool FileHandle::file_open_read() { return open_stream("rb"); }
bool FileHandle::file_open_write() { return open_stream("wb"); }

bool FileHandle::file_stream_read(void* buffer, size_t size) {
  if (!stream_) return false;
  // Items of one byte make the result a byte count; the caller learns only that it was not zero,
  // so a request for 0 bytes answers false.
  return std::fread(buffer, 1, size, stream_) > 0;
}

bool FileHandle::file_stream_write(const void* buffer, size_t size) {
  if (!stream_) return false;
  // Flushed at once, so a full disk shows here and not at close.
  size_t written = std::fwrite(buffer, 1, size, stream_);
  // The flush stands first in the condition so that it runs even after a short write.
  return std::fflush(stream_) == 0 && written == size;
}

bool FileHandle::file_stream_seek(uint32_t position) {
  return stream_ && host_stream_seek(stream_, position);
}

bool FileHandle::file_open_existing_read() {
  file_close();
  handle_ = host_file_open(path_, HostFileOpen::ExistingRead);
  return handle_ != HOST_FILE_NONE;
}

bool FileHandle::file_open_always_rw() {
  file_close();
  handle_ = host_file_open(path_, HostFileOpen::AlwaysReadWrite);
  return handle_ != HOST_FILE_NONE;
}

bool FileHandle::file_open_existing_rw() {
  file_close();
  handle_ = host_file_open(path_, HostFileOpen::ExistingReadWrite);
  return handle_ != HOST_FILE_NONE;
}

bool FileHandle::file_open_regular_read() {
  file_close();
  handle_ = host_file_open(path_, HostFileOpen::RegularRead);
  return handle_ != HOST_FILE_NONE;
}

bool FileHandle::file_read(void* buffer, size_t size) {
  if (handle_ == HOST_FILE_NONE) return false;
  // A partial transfer counts as failure: 300 bytes of a wanted 512 give false, though those 300
  // are already in the buffer.
  return host_file_read(handle_, buffer, size) == static_cast<int64_t>(size);
}

bool FileHandle::file_write(const void* buffer, size_t size) {
  if (handle_ == HOST_FILE_NONE) return false;
  return host_file_write(handle_, buffer, size) == static_cast<int64_t>(size);
}

bool FileHandle::file_seek(uint32_t position) {
  return handle_ != HOST_FILE_NONE && host_file_seek(handle_, position);
}

// Joins the two halves of a 64-bit position: high 1 and low 0x10 give 0x100000010.
bool FileHandle::file_seek64(uint32_t low, int32_t high) {
  // A negative high half gives a negative position, which the system refuses.
  int64_t position = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | low);
  return handle_ != HOST_FILE_NONE && host_file_seek(handle_, position);
}

int64_t FileHandle::file_size64() { return handle_ == HOST_FILE_NONE ? -1 : host_file_size(handle_); }

uint32_t FileHandle::file_size() {
  int64_t size = handle_ == HOST_FILE_NONE ? -1 : host_file_size(handle_);
  // The cast keeps the size modulo 4 GB, so a file of exactly 4 GB answers 0; file_size64 tells
  // such sizes apart.
  return size < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}
