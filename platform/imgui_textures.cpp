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

struct Texture {
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;
  uint32_t version = 0;
};

struct Textures {
  SDL_Renderer* renderer = nullptr;
  std::map<BitmapHandle, Texture> by_bitmap;
  std::map<ModuleKey, BitmapHandle> loaded;
};

Textures& textures() {
  static Textures* t = new Textures;
  return *t;
}

}  // namespace

void imgui_textures_start(SDL_Renderer* renderer) { textures().renderer = renderer; }

void imgui_textures_stop() {
  Textures& t = textures();
  for (auto& [bitmap, texture] : t.by_bitmap) {
    if (texture.texture) SDL_DestroyTexture(texture.texture);
  }
  t.by_bitmap.clear();
  for (auto& [key, bitmap] : t.loaded) gdi_delete_bitmap(bitmap);
  t.loaded.clear();
  t.renderer = nullptr;
}

void* imgui_bitmap_texture(BitmapHandle bitmap, int size[2]) {
  Textures& t = textures();
  if (!t.renderer || !gdi_bitmap_size(bitmap, size)) return nullptr;
  // Textures of bitmaps deleted since.
  for (auto it = t.by_bitmap.begin(); it != t.by_bitmap.end();) {
    int gone[2];
    if (it->first != bitmap && !gdi_bitmap_size(it->first, gone)) {
      if (it->second.texture) SDL_DestroyTexture(it->second.texture);
      it = t.by_bitmap.erase(it);
    } else {
      ++it;
    }
  }
  Texture& texture = t.by_bitmap[bitmap];
  const uint32_t version = gdi_bitmap_version(bitmap);
  if (texture.texture && texture.width == size[0] && texture.height == size[1] && texture.version == version)
    return texture.texture;
  std::vector<ColorRef> pixels;
  if (!gdi_bitmap_pixels(bitmap, size, &pixels)) return nullptr;
  if (!texture.texture || texture.width != size[0] || texture.height != size[1]) {
    if (texture.texture) SDL_DestroyTexture(texture.texture);
    texture = Texture{SDL_CreateTexture(t.renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size[0], size[1]),
                      size[0], size[1], 0};
    if (!texture.texture) return nullptr;
  }
  for (ColorRef& pixel : pixels) pixel |= OPAQUE;
  SDL_UpdateTexture(texture.texture, nullptr, pixels.data(), size[0] * static_cast<int>(sizeof(ColorRef)));
  texture.version = version;
  return texture.texture;
}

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
void imgui_textures_stop() {}
void* imgui_bitmap_texture(BitmapHandle, int[2]) { return nullptr; }
BitmapHandle imgui_module_bitmap(ModuleHandle, int) { return 0; }

#endif
