// Text in CP932, the Japanese Windows code page that guest names, dialog
// texts and fonts use, and in UTF-8, the host's.
#pragma once

#include <string>
#include <string_view>

// False, with *out unspecified, when the input is not valid in its code or
// holds a character the other code lacks.
bool text_cp932_to_utf8(std::string_view cp932, std::string* out);
bool text_utf8_to_cp932(std::string_view utf8, std::string* out);

// For showing: a byte sequence CP932 does not define becomes U+FFFD.
std::string text_cp932_to_utf8_lossy(std::string_view cp932);
