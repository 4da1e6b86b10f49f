#include "plugins/whw/soundboard/tonelia_build.h"

namespace {

constexpr ToneliaBuildTraits TRAITS[] = {
    // version                  converter reserve primary boxes  mmx
    {"TONELIA+ 11/09/05 ryt",   true,     80,     true,   true,  true},   // Plus
    {"TONELIA 05/05/13 ryt",    false,    40,     false,  false, false},  // Older
};

}  // namespace

const ToneliaBuildTraits& tonelia_build_traits(ToneliaBuild build) { return TRAITS[static_cast<int>(build)]; }
