// State files of the whole machine: the save and load drivers with their
// ordered handler tables, the header and memory chunks, the texts and the
// file dialog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "machine/state.h"

// The state file named on the command line (or chosen for a later load).
extern std::string state_file_path;
// Takes path as the state file when it opens for reading; false (and
// nothing changed) otherwise.
bool state_set_file(const std::string& path);

// In file order; each ends with nullptr.
extern const StateHandler StateSaveHandlers[];
extern const StateHandler StateLoadHandlers[];

int state_save_header();
int state_load_header();
int state_save_memory();
int state_load_memory();

// The drivers, on the emulation thread. A save writes a temporary file
// beside state_file_path and renames it into place. A load checks the
// whole file, and the disks and disc it names, before the machine is reset;
// a failure after the reset requests EMU_REQ_RESET. 1 when no file could
// be opened, else 0.
void state_save_file();
int state_load_file();
// Why a save or a load asked before the program closed was not done.
enum class StateUndone {
  NOT_STOPPED,   // the emulation thread did not end in time
  SWITCHED_OFF,  // the guest switched the machine off first
};
// Tells it in debug.log and on stderr.
void state_report_undone(bool save, StateUndone why);
// At program end, once the emulation thread has stopped: when
// RYT_HEADLESS_STATE names a file, the machine's state is saved there, for
// a headless run's reader to compare.
void state_save_headless_end();

// Whether the save target can be written (replaceable for tests).
using StateWritableCheck = bool (*)(const std::string& path);
extern StateWritableCheck state_writable_check;

// The text of an error code in the user interface's language.
const char* state_error_text(int code);
void state_report_error(int code, int32_t milliseconds);

constexpr size_t STATE_FILE_PATH_MAX = 260;
// The extension the state file dialogs give a name.
constexpr const char* STATE_FILE_EXTENSION = "ryt";
// The open or save dialog (GUI thread); true with state_file_path set.
bool state_file_dialog(bool save);
