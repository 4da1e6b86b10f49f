// The system's print spooler: the printers' names, and a raw document sent
// to one of them (open, start a document, write, end the page, end the
// document, close).
//
// Two backends. Headless: a settable list of printers (empty at first);
// each document becomes a file in a folder the tests name, and its end is
// logged as "spool<TAB>PRINTER<TAB>BYTES"; failures can be injected. Real:
// `lpstat -e` lists the printers; a document is `lp -d NAME -o raw -t TITLE`
// fed on its standard input, started with an argument vector (no shell),
// and the document's end is lp's exit status. Only a name of the list is
// ever opened.
//
// Thread safety: a job belongs to one thread; the list and the headless
// controls may be used from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct PrinterJob;  // opaque

std::vector<std::string> printer_names();
// Null when the name is not among the printers.
PrinterJob* printer_open(const std::string& name);
bool printer_start_document(PrinterJob* job, const std::string& title);
bool printer_write(PrinterJob* job, const void* data, size_t size);
bool printer_end_page(PrinterJob* job);
// Hands the document to the spooler; false when it was not taken.
bool printer_end_document(PrinterJob* job);
// A document not ended is dropped.
void printer_close(PrinterJob* job);

// ---------------------------------------------------------------------------
// Backend choice and headless controls.

// The real backend for the sdl backend, else headless; tests choose.
void printer_use_real(bool real);

void printer_headless_set_printers(const std::vector<std::string>& names);
// Where the documents go: "doc-N.prn", N counting from 1.
void printer_headless_set_folder(const std::string& folder);
struct PrinterHeadlessFaults {
  bool fail_open = false;
  bool fail_start = false;
  bool fail_write = false;
  bool fail_end = false;
};
void printer_headless_set_faults(const PrinterHeadlessFaults& faults);
// No printers, no faults, no folder, the count back at 1.
void printer_headless_reset();
