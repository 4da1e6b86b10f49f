// Text drawn into bitmaps with the CJK font, glyph by glyph. Glyphs are
// rasterised once per size and kept.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui_internal.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace {

// The alpha buffer holds one coverage byte per pixel, width times height of them, row after row
// without padding. left and top place that box relative to the top-left corner of the character's
// cell, so either may be negative. A character without ink, such as a space, has an empty buffer.
struct Glyph {
  int width = 0, height = 0, left = 0, top = 0;
  std::vector<uint8_t> alpha;
};

struct GlyphFont {
  std::mutex mutex;  // guards everything below
  bool tried = false;
  bool loaded = false;
  std::vector<unsigned char> file;
  stbtt_fontinfo info{};
  std::map<std::pair<int, uint32_t>, Glyph> glyphs;  // (pixel height, code point)
  std::set<uint32_t> missing;
};

// The object is allocated once and never freed, so text can still be drawn while static objects
// are being destroyed at exit.
GlyphFont& glyph_font() {
  static GlyphFont* f = new GlyphFont;
  return *f;
}

// The caller holds the mutex. tried is set before the file is opened, so a missing or unusable
// font is attempted once and every later call returns the remembered result. The font info keeps
// pointing into f.file, so those bytes must not be changed or moved after stbtt_InitFont.
bool load(GlyphFont& f) {
  if (f.tried) return f.loaded;
  f.tried = true;
  std::FILE* file = std::fopen(GUI_CJK_FONT_FILE, "rb");
  if (!file) return false;
  unsigned char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) f.file.insert(f.file.end(), buffer, buffer + n);
  std::fclose(file);
  f.loaded = stbtt_InitFont(&f.info, f.file.data(), stbtt_GetFontOffsetForIndex(f.file.data(), 0)) != 0;
  return f.loaded;
}

// Needs the mutex and a loaded font. The returned reference points into a std::map, whose elements
// stay where they are when further glyphs are added, so it remains valid after later calls.
const Glyph& glyph(GlyphFont& f, int pixel_height, uint32_t code) {
  auto key = std::make_pair(pixel_height, code);
  auto it = f.glyphs.find(key);
  if (it != f.glyphs.end()) return it->second;
  Glyph g;
  int index = stbtt_FindGlyphIndex(&f.info, static_cast<int>(code));
  // Index 0 is the font's own shape for a missing character, and it is drawn like any other glyph.
  // The insert into missing succeeds once per code point, so the log gets one line however many
  // sizes ask for it.
  if (index == 0 && code != ' ' && f.missing.insert(code).second) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    gui_log_fields("gdi", {"no glyph", name});
  }
  float scale = stbtt_ScaleForMappingEmToPixels(&f.info, static_cast<float>(pixel_height));
  int ascent, descent, gap;
  stbtt_GetFontVMetrics(&f.info, &ascent, &descent, &gap);
  // The scale cancels out: the baseline is the ascent's share of the cell height, rounded. descent
  // is negative, so with ascent 880, descent -120 and 16 pixels it is 880 * 16 / 1000 = 14.08,
  // giving 14. A glyph box starting at y0 = -12 then gets top 2.
  int baseline = static_cast<int>(ascent * scale * pixel_height / ((ascent - descent) * scale) + 0.5f);
  int x0, y0, x1, y1;
  stbtt_GetGlyphBitmapBox(&f.info, index, scale, scale, &x0, &y0, &x1, &y1);
  g.width = std::max(0, x1 - x0);
  g.height = std::max(0, y1 - y0);
  g.left = x0;
  g.top = baseline + y0;
  g.alpha.resize(static_cast<size_t>(g.width) * g.height);
  if (!g.alpha.empty()) stbtt_MakeGlyphBitmap(&f.info, g.alpha.data(), g.width, g.height, g.width, scale, scale, index);
  return f.glyphs.emplace(key, std::move(g)).first->second;
}

// One code point from UTF-8 (a broken sequence gives U+FFFD for its first byte).
uint32_t next_code(const std::string& s, size_t* at) {
  uint8_t c = static_cast<uint8_t>(s[(*at)++]);
  // The lead byte tells how many continuation bytes follow, and the mask below keeps its payload
  // bits. E3 81 82 has two more: 0xE3 & 0x0F = 3, then 3 << 6 | 1 = 0xC1, then 0xC1 << 6 | 2 =
  // 0x3042.
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (c >= 0x80 && more == 0) return 0xFFFD;
  uint32_t code = more ? c & (0x3F >> more) : c;
  for (int i = 0; i < more; ++i) {
    // The offending byte is not consumed, so decoding resumes with it as the start of the next
    // character.
    if (*at >= s.size() || (static_cast<uint8_t>(s[*at]) & 0xC0) != 0x80) return 0xFFFD;
    code = code << 6 | (static_cast<uint8_t>(s[(*at)++]) & 0x3F);
  }
  return code;
}

bool half_width(uint32_t code) { return code < 0x80 || (code >= 0xFF61 && code <= 0xFF9F); }

// Works channel by channel in signed integers, because t - b may be negative. Alpha 0 gives back
// and 255 gives text; from 255 to 0 at alpha 128 the result is 255 - 128 = 127.
ColorRef blend(ColorRef back, ColorRef text, int alpha) {
  ColorRef out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    int b = (back >> shift) & 0xFF, t = (text >> shift) & 0xFF;
    out |= static_cast<ColorRef>(b + (t - b) * alpha / 255) << shift;
  }
  return out;
}

}  // namespace

// Coordinates are passed on unclipped, so put has to reject those outside its target. It runs with
// the font mutex held and must not call the text functions here, which would lock that mutex
// again. Returns false without drawing when there is no font or the height is not positive.
bool gdi_draw_text_pixels(int x, int y, const std::string& utf8, int pixel_height, ColorRef text, ColorRef back,
                          const std::function<void(int, int, ColorRef)>& put, bool transparent) {
  GlyphFont& f = glyph_font();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!load(f) || pixel_height <= 0) return false;
  for (size_t at = 0; at < utf8.size();) {
    uint32_t code = next_code(utf8, &at);
    // The cell width depends on the character class, not on the font's advance, which keeps
    // columns aligned: at height 16 ASCII takes 8 pixels and a kanji 16. An odd height rounds
    // down, so 15 gives 7.
    int cell = half_width(code) ? pixel_height / 2 : pixel_height;
    for (int row = 0; row < pixel_height && !transparent; ++row) {
      for (int col = 0; col < cell; ++col) put(x + col, y + row, back);
    }
    const Glyph& g = glyph(f, pixel_height, code);
    for (int row = 0; row < g.height; ++row) {
      for (int col = 0; col < g.width; ++col) {
        int alpha = g.alpha[row * g.width + col];
        // Without a background colour there is nothing to blend with, so coverage of at least one
        // half becomes solid text colour and the rest is left untouched.
        if (transparent ? alpha >= 128 : alpha != 0)
          put(x + g.left + col, y + g.top + row, transparent ? text : blend(back, text, alpha));
      }
    }
    x += cell;
  }
  return true;
}

// Adds up the font's own advances without kerning or rounding, so the result can differ from the
// sum of the fixed cells that gdi_draw_text_pixels steps through.
float gdi_text_width(const std::string& utf8, int pixel_height) {
  GlyphFont& f = glyph_font();
  std::lock_guard<std::mutex> lock(f.mutex);
  if (!load(f) || pixel_height <= 0) return 0;
  // A font's pixel height spans its ascent to its descent, as a renderer
  // sizing fonts by pixel height scales them.
  float scale = stbtt_ScaleForPixelHeight(&f.info, static_cast<float>(pixel_height));
  float width = 0;
  for (size_t at = 0; at < utf8.size();) {
    int advance = 0, bearing = 0;
    stbtt_GetCodepointHMetrics(&f.info, static_cast<int>(next_code(utf8, &at)), &advance, &bearing);
    width += advance * scale;
  }
  return width;
}
