// plvcom2a: the RS-232C port with the polling COM back end.
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/serial/com_back_end.h"
#include "plugins/pdx/serial/com_port.h"

// The host walks the list from its head, the reverse of this order. The
// devices find one another only once all are built (power-on and attach),
// so none needs another built first.
void addon_push_classes() {
  addon_class_push(&com_back_end_polling_class);
  addon_class_push(&com_port_class);
}

const DecimalStyle addon_decimal_style = PLVCOM2A_DECIMAL_STYLE;
