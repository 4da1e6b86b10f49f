// The machine record's model and serial number as the About box and the
// welcome page show them.
#pragma once

#include <string>

std::string ui_machine_model_text();
std::string ui_machine_serial_text();
