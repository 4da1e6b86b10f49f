// The image files of the machine's media: a floppy drive, a hard disk unit
// or the card slot holds its image open, and locked, from its mount to its
// eject, so that one file is never two media, in this machine or across
// programs. Every mount opens its file here, and every refusal reads alike.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A medium of this machine as the messages name it.
struct MediumName {
  std::string english;
  std::string japanese;
};
MediumName media_drive_name(int drive);
MediumName media_card_name();

// The sizes a device's images have, and what the user calls them. A file
// of another size is most likely no image at all: it is opened for reading
// only, so that no write of the guest can destroy it, and the user hears
// so, with its size.
struct MediaImageSizes {
  const char* english;  // "a floppy disk image"
  const char* japanese;
  bool (*fits)(int64_t bytes);
};

// Opens path for a mount: for writing when the user may write it, else for
// reading (*writable tells which); locked exclusively when the medium will
// write it, shared when it cannot or is mounted write-protected, so that
// write-protected mounts of one file, here or in other programs, share it.
// A file that a drive, a unit or the card slot of this machine holds, or
// that another program holds, is refused with the message that says who
// holds it: HOST_FILE_NONE, *refused true. HOST_FILE_NONE with *refused
// false when the file does not open; the medium tells why in its own words.
// With sizes, a file of none of them is opened for reading only, told, and
// *wrong_size (when given) is set.
int media_file_open(const std::string& path, bool* writable, bool* refused, bool write_protected = false,
                    const MediaImageSizes* sizes = nullptr, bool* wrong_size = nullptr);
// What a mount of path would meet now, tried as media_file_open tries it
// and let go at once, without a word: the file opens, another medium of
// this machine holds it (*holder names it), another program holds it, or
// it does not open.
enum class MediaProbe { OPENS, HELD_HERE, IN_USE, UNOPENED };
MediaProbe media_file_probe(const std::string& path, MediumName* holder);
// Changes the lock a mount holds on its image as its write protection
// changes: exclusive before it may write, shared once it may not. While
// another holder shares the file the exclusive lock is refused with the
// message that another program uses it, and false.
bool media_file_lock(int file, const std::string& path, bool exclusive);

// Tells the user what became of a medium's file (why it was not taken, or
// why it was taken only in part): the reason, then the path, in the status
// bar (a box too while the bar is hidden) and in debug.log.
void media_file_refuse(const std::string& path, const std::string& english, const std::string& japanese);
// Tells the user a whole text of what became of a medium's file, as
// media_file_refuse does. At the end of the run (at_exit) the status bar
// is going away: the text comes in a box, shown before the run goes on.
void media_file_tell(const std::string& text, bool at_exit = false);
// A file a state names for a medium is not there: the medium stays empty,
// and the user hears which.
void media_file_missing(const std::string& path, const MediumName& medium);

// A medium's image time in a state: a chunk of its own per medium
// ("FDTIME0", "FDTIME1", "CARDTIME"; version 0, 8 bytes) whose offset 0
// holds the image's last-write time as a Windows FILETIME (100-ns ticks
// since 1 January 1601, UTC), 0 without an image. States of older builds
// have none: *time is then 0.
int media_file_save_time(const char* chunk, const std::string& path);
int media_file_load_time(const char* chunk, uint64_t* time);
// A load put path back where its state holds saved_time for it: an image
// whose time differs was written since the save, which the user hears,
// naming the file, for the loaded program knows the image as it was and
// may write over what changed.
void media_file_tell_changed(const std::string& path, uint64_t saved_time);

// A state load puts the media back one device after another, so a file
// that another medium still holds may be let go by a later device. Between
// begin and end such a refusal waits: a device whose mount of path was
// refused hands its mount to media_file_mount_later, and the end runs it
// once every medium has taken what the state names (a refusal no device
// took up is told then). What the mounts tell the user meanwhile is not
// shown but kept: the end returns it, for the load to show in place of
// its own word of success.
void media_file_load_begin();
void media_file_mount_later(const std::string& path, std::function<void()> mount);
std::vector<std::string> media_file_load_end();
