// What the machine changes in the program's main menu: the check marks,
// texts and grey states that follow the devices, and the command the system
// keys post to the main window. The menu defines them (GUI thread).
#pragma once

constexpr int MENU_CMD_FULLSCREEN = 40012;

// The CD item's text follows whether a disc is in the drive.
void menu_set_cd_notify_text();
// "Prepare for KARAOKE..." is greyed while the guest's karaoke mode runs.
void menu_enable_karaoke(bool enabled);
// The write-protect marks of the floppy drive (0 or 1; any other: both).
void menu_sync_write_protect(int drive);
