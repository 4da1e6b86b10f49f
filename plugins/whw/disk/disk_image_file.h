// What the disk plug-in's image files share: a floppy drive or a hard-disk
// unit holds its image open, and locked, from its mount to its eject, so
// that one file is never two drives, in this plug-in or across programs;
// and the refusal of an image that cannot be mounted.
#pragma once

#include <cstdint>
#include <string>

// Tells the user through the host why an image was not mounted.
void disk_image_refused(const std::string& path, const std::string& reason);
// Opens path for a mount: for writing when the user may write it, else for
// reading (*writable tells which); locked exclusively when it will be
// written, shared when it cannot be or the mount is write-protected.
// A file that another drive or unit of this plug-in holds, that another
// program holds, or that does not open is refused with the message that
// says so: HOST_FILE_NONE.
int disk_image_open(const std::string& path, bool* writable, bool write_protected = false);
// Holds a mounted image exclusively before it is written, or shared once it
// will not be. An exclusive lock while another opener shares the file is
// refused with the message that says so: false, the file held as before.
bool disk_image_lock(int fd, const std::string& path, bool exclusive);
// The descriptor through which a drive or a unit of this plug-in holds the
// file path names, and in *holder its name ("drive 1", "hard disk 0");
// HOST_FILE_NONE when none holds it.
int disk_image_holder(const std::string& path, std::string* holder);
