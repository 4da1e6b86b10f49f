// Services of the CD-ROM drive that the menu and the main window call,
// declared here until the drive provides them.
#pragma once

bool cdrom_media_present();
void cdrom_menu_recheck();
void cdrom_menu_eject();
void subq_open_file_dialog();
