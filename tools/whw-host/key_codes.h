// The host keyboard as a Windows host window sees it: a key's DirectInput
// code (its scan code, 0x80 and up for extended keys) turned into the
// virtual-key code and the lParam of WM_KEYDOWN and WM_KEYUP, on a Japanese
// keyboard with Num Lock on.
#pragma once

#include <cstdint>

// 0 when the code names no key.
uint32_t key_virtual_code(uint32_t dik);
// Win32's lParam: repeat count 1, scan code in bits 16-23, bit 24 for an
// extended key, bit 30 when the key was down already, bit 31 on release.
uint32_t key_lparam(uint32_t dik, bool down, bool was_down);
