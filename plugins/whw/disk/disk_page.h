// The DISK page of the host's settings window: the four drives with their
// image files, the buttons that choose, drop, eject and create images, the
// access lamps, and the start of the Quillmar disk-image explorer. Its
// procedures run on the thread that made it (the host's window thread);
// other threads reach it through posted messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui.h"

constexpr int DISK_PAGE_DIALOG = 101;
// Per row (floppy 1, floppy 2, hard disk 1, hard disk 2), the first id.
constexpr int DISK_PAGE_EJECT_FD1 = 1001;
constexpr int DISK_PAGE_LABEL_FD1 = 1005;
constexpr int DISK_PAGE_PATH_FD1 = 1009;
constexpr int DISK_PAGE_LAMP_FD1 = 1013;
constexpr int DISK_PAGE_NEW[4] = {1017, 1018, 1020, 1021};
constexpr int DISK_PAGE_EDIT_HD1 = 1022;
constexpr int DISK_LAMP_DARK = 102;
constexpr int DISK_LAMP_LIT = 103;
constexpr uint32_t DISK_PAGE_ROWS = 4;
// Ticks from a chosen floppy image to its mount.
constexpr uint32_t DISK_INSERT_DELAY = 40;
constexpr uint32_t DISK_LAMP_MS = 80;

// Adds the page to the tab control as item index; the page's window.
WindowHandle disk_fast_gui(WindowHandle tab, int index);
WindowHandle disk_page_window();
// Destroys the page window (the plug-in is going away).
void disk_page_close();
// Sends the page the command of one of its buttons; nothing without a page.
void disk_page_command(int id);
// The access lamp of drive 0-3; a lit lamp goes dark 80 ms later.
void disk_access_lamp(uint32_t drive, bool on);
// The label a row shows for an image file: its comment or D88 name, else
// "No Information"; "" when the file does not open.
std::string disk_page_image_label(const std::string& path, bool* opens);
