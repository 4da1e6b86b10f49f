// The About box.
#pragma once

constexpr int ABOUT_JAPANESE = 106;
constexpr int ABOUT_ENGLISH = 107;
constexpr int ABOUT_WITH_MACHINE = 108;
constexpr int ICON_MAIN = 109;

// Registers the three dialogs with the program's module.
void ui_about_register();
// Opens the dialog for the interface language and the machine record, modal
// over the main window.
void ui_about_show();
