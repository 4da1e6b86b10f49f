// plvxx21: the display: its settings, the mode flip-flops, the frame
// timing and the graphic display controller with its memory.
#include "plugins/pdx/display/graphic_controller.h"
#include "plugins/pdx/display/video_mode.h"
#include "plugins/pdx/display/video_settings.h"
#include "plugins/pdx/display/vsync_timer.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"

// The host walks the list from its head, the reverse of this order. The
// devices find one another only once all are built (power-on and attach),
// so none needs another built first.
void addon_push_classes() {
  addon_class_push(&video_settings_class);
  addon_class_push(&video_mode_class);
  addon_class_push(&vsync_timer_class);
  addon_class_push(&graphic_controller_class);
}

const DecimalStyle addon_decimal_style = PLVXX21_DECIMAL_STYLE;
