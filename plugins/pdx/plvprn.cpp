// plvprn: the printer port.
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/printer/capture_printer.h"
#include "plugins/pdx/printer/printer_port.h"

// The capture comes first in the class list: it is in the table when the
// port prints to it.
void addon_push_classes() {
  addon_class_push(&printer_port_class);
  addon_class_push(&capture_printer_class);
}

// Its numbers show without commas.
const DecimalStyle addon_decimal_style = {false, true};
