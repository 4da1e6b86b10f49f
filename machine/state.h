// State files: the whole machine saved to and loaded from one file of chunks.
#pragma once

int state_init();
void state_save_file();
void state_load_file();
