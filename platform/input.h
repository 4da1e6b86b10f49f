// What the program does to the host's own input devices.
#pragma once

// Holds down or releases the host's Shift key as if the user did (it keeps
// the host from autostarting a newly inserted CD). Headless: each change is
// recorded in the log as "hostkey<TAB>shift down" or "... up".
void input_host_shift_key(bool down);
