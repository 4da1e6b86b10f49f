// The boxes the user types numbers into: what a typed text says, and the
// box that refuses a number out of its range by naming the range. Every
// number box of the dialogs takes its typed text through these.
#pragma once

#include <string>

#include "platform/gui.h"

enum class TypedNumber { NOT_A_NUMBER, OUT_OF_RANGE, IN_RANGE };

// The number in text (blanks around it, a sign, and up to `decimals` digits
// after a point, the value then counted in those units: "16.5" with two is
// 1650); *value is set when it is one and lies in low..high.
TypedNumber ui_typed_number(const std::string& text, int decimals, int low, int high, int* value);
// The value as a box shows it ("16.50" with two decimals).
std::string ui_number_text(int value, int decimals);
// Tells the user that a typed number was not taken, naming low..high.
void ui_number_refused(int low, int high, int decimals);
// A number box's typed text taken into *value (its range low..high): true
// when it was a number in range; otherwise the user is told the range, the
// box shows *value again, and false.
bool ui_number_box_take(WindowHandle dialog, int edit, int decimals, int low, int high, int* value);
