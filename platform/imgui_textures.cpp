// Bitmaps as textures: a texture is uploaded again only when its bitmap's
// change count moved on, and goes with its bitmap.
#include "platform/imgui_textures.h"

#ifdef RYT_HAVE_SDL

#include <SDL.h>

#include <map>
#include <vector>

namespace {

// A ColorRef is 0x00BBGGRR: with the alpha byte set, SDL's ABGR8888.
constexpr ColorRef OPAQUE = 0xFF000000;

// What was last uploaded for one bitmap. The size decides whether the SDL texture can be reused,
// the version whether its pixels are still current.
struct Texture {
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;
  uint32_t version = 0;
};

// SDL textures belong to the renderer that made them, so they are kept per renderer. The loaded
// bitmaps are shared by the renderers and live until the last one stops.
struct Textures {
  SDL_Renderer* renderer = nullptr;  // the selected one
  std::map<SDL_Renderer*, std::map<BitmapHandle, Texture>> by_renderer;
  std::map<ModuleKey, BitmapHandle> loaded;
};

// Allocated once and never freed, so it stays usable while other statics are destroyed.
Textures& textures() {
  static Textures* t = new Textures;
  return *t;
}

}  // namespace

void imgui_textures_start(SDL_Renderer* renderer) {
  Textures& t = textures();
  // Indexing alone makes an empty set, or keeps the one there is; imgui_textures_select accepts a
  // renderer by this entry.
  t.by_renderer[renderer];
  t.renderer = renderer;
}

void imgui_textures_select(SDL_Renderer* renderer) {
  Textures& t = textures();
  // A renderer that was not started selects none, and imgui_bitmap_texture then returns nullptr.
  t.renderer = t.by_renderer.count(renderer) ? renderer : nullptr;
}

// Call it before the renderer is destroyed, since SDL destroys a renderer's textures along with
// it.
void imgui_textures_stop(SDL_Renderer* renderer) {
  Textures& t = textures();
  auto set = t.by_renderer.find(renderer);
  if (set != t.by_renderer.end()) {
    for (auto& [bitmap, texture] : set->second) {
      if (texture.texture) SDL_DestroyTexture(texture.texture);
    }
    t.by_renderer.erase(set);
  }
  // No other renderer takes its place; one has to be selected before the next texture is asked
  // for.
  if (t.renderer == renderer) t.renderer = nullptr;
  if (!t.by_renderer.empty()) return;
  for (auto& [key, bitmap] : t.loaded) gdi_delete_bitmap(bitmap);
  t.loaded.clear();
}

void* imgui_bitmap_texture(BitmapHandle bitmap, int size[2]) {
  Textures& t = textures();
  if (!t.renderer || !gdi_bitmap_size(bitmap, size)) return nullptr;
  std::map<BitmapHandle, Texture>& by_bitmap = t.by_renderer[t.renderer];
  // Textures of bitmaps deleted since.
  for (auto it = by_bitmap.begin(); it != by_bitmap.end();) {
    int gone[2];
    if (it->first != bitmap && !gdi_bitmap_size(it->first, gone)) {
      if (it->second.texture) SDL_DestroyTexture(it->second.texture);
      it = by_bitmap.erase(it);
    } else {
      ++it;
    }
  }
  // Taken after the sweep. A first use adds an empty entry, whose null texture forces an upload
  // below.
  Texture& texture = by_bitmap[bitmap];
  // Read before the pixels, so the stored count is never newer than what was uploaded.
  const uint32_t version = gdi_bitmap_version(bitmap);
  if (texture.texture && texture.width == size[0] && texture.height == size[1] && texture.version == version)
    return texture.texture;
  std::vector<ColorRef> pixels;
  if (!gdi_bitmap_pixels(bitmap, size, &pixels)) return nullptr;
  // A change of pixels alone reuses the texture; going from 32 x 32 to 64 x 32 needs a new one. If
  // creating it fails, the entry keeps a null texture and the next call tries again.
  if (!texture.texture || texture.width != size[0] || texture.height != size[1]) {
    if (texture.texture) SDL_DestroyTexture(texture.texture);
    texture = Texture{SDL_CreateTexture(t.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size[0], size[1]),
                      size[0], size[1], 0};
    if (!texture.texture) return nullptr;
  }
  // Red, 0x000000FF, becomes 0xFF0000FF; with alpha left at 0, blended drawing would show nothing.
  for (ColorRef& pixel : pixels) pixel |= OPAQUE;
  SDL_UpdateTexture(texture.texture, nullptr, pixels.data(), size[0] * static_cast<int>(sizeof(ColorRef)));
  texture.version = version;
  return texture.texture;
}

// The bitmap stays owned by this cache, so callers must not delete it. A failed load is not
// remembered and is tried again at the next call.
BitmapHandle imgui_module_bitmap(ModuleHandle module, int id) {
  Textures& t = textures();
  auto it = t.loaded.find(ModuleKey{module, id});
  if (it != t.loaded.end()) return it->second;
  BitmapHandle bitmap = gdi_load_bitmap(module, id);
  if (bitmap) t.loaded[ModuleKey{module, id}] = bitmap;
  return bitmap;
}

#else  // no SDL in this build

void imgui_textures_start(SDL_Renderer*) {}
void imgui_textures_select(SDL_Renderer*) {}
void imgui_textures_stop(SDL_Renderer*) {}
void* imgui_bitmap_texture(BitmapHandle, int[2]) { return nullptr; }
BitmapHandle imgui_module_bitmap(ModuleHandle, int) { return 0; }

#endif
