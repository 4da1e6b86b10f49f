// What the program tells the user in a box when something failed, from any
// thread and without waiting for the GUI thread (the emulation thread must
// never wait for it: the GUI thread may be waiting for the emulation thread
// to end): the notices wait until the GUI thread looks at its messages
// again, and all that wait then are shown in one box. A save that failed is
// told once per run and file (app_save_failed, machine/program_port.h).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include "machine/program_port.h"

// Any thread: the text waits for the GUI thread's next look at its messages.
void app_notice(const std::string& text);
// GUI thread: shows what waits, in one box. The end of the run calls it
// once no loop looks at the messages any more.
void app_show_notices();
// Why a file could not be written, in the user's words and the interface's
// language; error is the system's reason (none when there was none).
std::string app_write_failure_reason(const std::error_code& error);
// The box's text of a failed save: what failed, the file, and why.
std::string app_save_failure_text(const std::string& what, const std::string& path, const std::error_code& error);
// A save the user asked for (a state, a new image) failed: the status text
// for that many milliseconds, and the box of app_save_failed; told once
// for the file already, it is told as any failure of the user's act
// (ui_status_failure: the box only while the status bar is hidden).
void app_asked_save_failed(const std::string& what, const std::string& path, const std::error_code& error,
                           const std::string& status_text, int32_t milliseconds);
// Tests: a new run, in which no save has been told yet.
void app_notices_reset_for_test();
