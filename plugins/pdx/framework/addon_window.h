// The add-ons' own window classes: zwxwnd (a window whose messages go to a
// MessageHandler) and zwxctl (the same as a control, with extra bytes).
#pragma once

constexpr const char* ZWX_WINDOW_CLASS = "zwxwnd";
constexpr const char* ZWX_CONTROL_CLASS = "zwxctl";
constexpr int ZWX_CONTROL_EXTRA_BYTES = 30;

// Unregisters, then registers zwxwnd, then the same for zwxctl.
void addon_register_classes();
void addon_unregister_classes();
