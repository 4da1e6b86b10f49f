// The image files of the machine's media: a floppy drive, a hard disk unit
// or the card slot holds its image open, and locked, from its mount to its
// eject, so that one file is never two media, in this machine or across
// programs. Every mount opens its file here, and every refusal reads alike.
#pragma once

#include <string>

// Opens path for a mount: for writing when the user may write it, else for
// reading (*writable tells which); locked exclusively when the medium will
// write it, shared when it cannot or is mounted write-protected, so that
// write-protected mounts of one file, here or in other programs, share it.
// A file that a drive, a unit or the card slot of this machine holds, or
// that another program holds, is refused with the message that says who
// holds it: HOST_FILE_NONE, *refused true. HOST_FILE_NONE with *refused
// false when the file does not open; the medium tells why in its own words.
int media_file_open(const std::string& path, bool* writable, bool* refused, bool write_protected = false);
// Changes the lock a mount holds on its image as its write protection
// changes: exclusive before it may write, shared once it may not. While
// another holder shares the file the exclusive lock is refused with the
// message that another program uses it, and false.
bool media_file_lock(int file, const std::string& path, bool exclusive);

// Tells the user why a medium did not take a file: the reason, then the
// path, in the status bar and in debug.log.
void media_file_refuse(const std::string& path, const std::string& english, const std::string& japanese);
