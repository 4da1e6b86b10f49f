/*
 * Both command-line passes return at once, leaving their arguments unread.
 */
#include "machine/cmdline.h"

void cmdline_parse_switches(const std::vector<std::string>&) {}
void cmdline_mount_media(const std::vector<std::string>&) {}
