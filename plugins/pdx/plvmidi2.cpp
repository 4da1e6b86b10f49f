// plvmidi2: MIDI output to the host, with the RS-232C port whose back end
// is RS-MIDI.
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/decimal_text.h"
#include "plugins/pdx/midi/midi_out.h"
#include "plugins/pdx/midi/rs_midi.h"
#include "plugins/pdx/serial/com_port.h"

// The sink first, then the back end that feeds it, then the port that
// binds the back end.
void addon_push_classes() {
  addon_class_push(&com_port_class);
  addon_class_push(&rs_midi_class);
  addon_class_push(&midi_out_class);
}

const DecimalStyle addon_decimal_style = {true, true};
