// plvprn: the printer port.
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/printer/capture_printer.h"
#include "plugins/pdx/printer/printer_port.h"

// The host walks the list from its head, the reverse of this order. The
// devices find one another only once all are built (power-on and attach),
// so none needs another built first.
void addon_push_classes() {
  addon_class_push(&capture_printer_class);
  addon_class_push(&printer_port_class);
}

const DecimalStyle addon_decimal_style = PLVPRN_DECIMAL_STYLE;
