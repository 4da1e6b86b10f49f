/*
 * Keeps the settings and the ini file in step by means of tables: an entry for a key names its
 * section, the field it fills, its fallback values and its check. Loading first puts the built-in
 * values into the fields, then reads the tables group by group, so that a later key can depend on
 * a field read before it. Saving walks the same tables in another group order and turns the fields
 * back into text. The entries point into the one global settings object, which the load, the save
 * and the reset to defaults all share. cfg_load_ini must run before cfg_save_ini, as it sets the
 * path that the save uses.
 */
#include "app/settings.h"

#include <span>

#include "app/app.h"
#include "app/emu_loop.h"
#include "platform/cdrom.h"
#include "platform/profile.h"
#include "video/display_geometry.h"

Settings settings;
std::string app_ini_path;

namespace {

// Written on each save but not consulted by cfg_load_ini, so a file with another version text
// still loads.
constexpr const char* INI_VERSION = "V0.5L30";

// Section names are part of the file format: after a renaming, the keys of an existing file count
// as missing and read as their fallbacks.
constexpr const char* GENERAL = "General";
constexpr const char* SCREEN = "Screen";
constexpr const char* KEYBOARD = "Keyboard Emulation";
constexpr const char* CDROM = "CDROM Emulation";
constexpr const char* I386 = "Intel 80386 Emulation";
constexpr const char* SOUND = "Sound Emulation";
constexpr const char* PORT1 = "PAD&MOUSE Port1";
constexpr const char* PORT2 = "PAD&MOUSE Port2";
constexpr const char* ANALOG = "Analog Control";
constexpr const char* TABLET = "Tablet";
constexpr const char* SYSTEM_KEYS = "RYT System Keys";
constexpr const char* HARDDISK = "Harddisk Units";

constexpr int HOST_DRIVE_COUNT = 26;  // A: to Z:
constexpr int NT_CLASS = 2;           // app_os_class from Windows NT on
constexpr int CD_BACKEND_ASPI = 1;
constexpr int CD_BACKEND_WIN32 = 2;
// The two P1_Device and P2_Device numbers that own a row of the joystick button map; joystick_row
// turns 3 into row 0 and 4 into row 1.
constexpr int JOYSTICK1_DEVICE = 3;
constexpr int JOYSTICK2_DEVICE = 4;

constexpr int32_t CLOCK_MIN_CORRECTED = 1600;
// The list is matched exactly, with 0 as an accepted entry. A rate that is not listed is not
// rounded to its neighbour: 32000 reads as the built-in 44100.
constexpr int32_t SAMPLING_RATES[] = {0, 22050, 44100, 48000, 55000, 88200, 96000};

// A correction applied to the number read, given the key's built-in value.
using Fix = int32_t (*)(int32_t value, int32_t builtin);

// Keys used as indexes or sizes take their built-in value when out of range.
template <int32_t LO, int32_t HI>
int32_t builtin_outside(int32_t value, int32_t builtin) {
  // Both ends belong to the range, and a value outside it is replaced, not clamped. For
  // AvailableMemory (1 to 96, built-in 8), 96 stays 96 while 0 and 97 both read as 8.
  return (value < LO || value > HI) ? builtin : value;
}

// The second parameter is unused here and in several checks below; it is there so that the
// function fits the Fix pointer type.
int32_t zero_if_negative(int32_t value, int32_t) { return value < 0 ? 0 : value; }

// The limits are those of settings_volume, so a change of the volume range belongs there.
int32_t volume_fix(int32_t value, int32_t) { return settings_volume(value); }

// The window position has a margin added to it and compared with the
// screen; beyond these bounds that arithmetic would overflow.
constexpr int32_t WINDOW_POS_MIN = -0x40000000;
// With this upper bound a margin of up to 0x40000000 can be added and the sum still fits an
// int32_t.
constexpr int32_t WINDOW_POS_MAX = 0x3FFFFFFF;

// Brightness levels of the colour tables' scale.
constexpr int32_t BRIGHTNESS_MAX = 7;

// A custom surface is at least the standard 640 x 480 one, and small enough
// that its zoomed window sizes stay far from overflowing.
constexpr int32_t SURFACE_MIN_WIDTH = 640;
// Width and height have different lower bounds but share the upper one, which is why
// surface_side_fix takes only the minimum as a template argument.
constexpr int32_t SURFACE_MIN_HEIGHT = 480;
constexpr int32_t SURFACE_MAX_SIDE = 0x4000;

template <int32_t MIN>
int32_t surface_side_fix(int32_t value, int32_t builtin) {
  // The two ends are treated differently: too small is raised to the minimum, too large falls back
  // to the built-in size. For CustomSizeW1, 500 becomes 640, 16384 stays, and 20000 becomes 768.
  if (value < MIN) return MIN;
  return value > SURFACE_MAX_SIDE ? builtin : value;
}

// Only a lower bound: 49 becomes 50, and larger numbers pass as they are.
int32_t access_speed_fix(int32_t value, int32_t) { return value < 50 ? 50 : value; }

// Values that are multiplied before use: shots per second (x 10), seconds
// (x 1000), 10-ms steps (x 10), megabytes of sector cache.
constexpr int32_t AUTOFIRE_MAX = 20;
constexpr int32_t AUTORUN_SECONDS_MAX = 99;
constexpr int32_t NICOLA_MAX = 10;
constexpr int32_t CACHE_MB_MAX = 10;

// Zero is a valid size and negative numbers become it. With the built-in value 1, -3 reads as 0,
// 10 stays 10 and 11 reads as 1.
int32_t cache_size_fix(int32_t value, int32_t builtin) {
  if (value < 0) return 0;
  return value > CACHE_MB_MAX ? builtin : value;
}

// Zero turns into 4, not into the key's built-in 6; other numbers pass unchanged.
int32_t mouse_sensitivity_fix(int32_t value, int32_t) { return value == 0 ? 4 : value; }

int32_t clock_fix(int32_t value, int32_t builtin) {
  // The unsigned comparison keeps negative numbers out of this branch: -1 becomes 4294967295,
  // which is not below 400, and is left to the upper test. So 399 reads as 1600, while a negative
  // clock reads as the built-in value, 2000 for ClockFAST.
  if (static_cast<uint32_t>(value) < 400) value = CLOCK_MIN_CORRECTED;
  if (static_cast<uint32_t>(value) > SETTINGS_CLOCK_MAX) value = builtin;
  return value;
}

// Both ends fall back to 20 instead of the nearest limit: 9 and 101 give 20, while 10 and 100 are
// kept.
int32_t sound_buffer_fix(int32_t value, int32_t) {
  if (value < 10) value = 20;
  if (value > 100) value = 20;
  return value;
}

int32_t sampling_rate_fix(int32_t value, int32_t builtin) {
  for (int32_t rate : SAMPLING_RATES)
    if (value == rate) return value;
  return builtin;
}

// NT-class hosts have no ASPI layer of their own: the drive is read directly.
int32_t cd_backend_fix(int32_t value, int32_t) {
  // Depends on app_os_class being set before the settings are loaded. Only the value 1 on an
  // NT-class host is rewritten, to 2; other values pass on every host.
  return (app_os_class >= NT_CLASS && value == CD_BACKEND_ASPI) ? CD_BACKEND_WIN32 : value;
}

// On an NT-class host the flag is 1 whatever the file says, and the next save writes that 1 back.
// Elsewhere the value read is kept.
int32_t always_check_fix(int32_t value, int32_t) { return app_os_class >= NT_CLASS ? 1 : value; }

// Zero stands for no drive chosen and starts a search; other numbers are kept unchecked. With the
// first mapped drive at D:, a 0 in the file, or a missing key, reads as 3.
int32_t cd_drive_fix(int32_t value, int32_t) {
  if (value != 0) return value;
  // The search reports through this field and leaves it alone when it finds nothing, so clearing
  // it first makes a failed search return 0.
  settings.IOCTRLdrive = 0;
  cfg_find_cdrom_drive();
  return settings.IOCTRLdrive;
}

// The hook in a table entry is a plain function pointer without arguments, so the size's number is
// a template parameter. N counts from 1 and the arrays from 0. Width and height must both be read
// before this runs, hence its place on the height key.
template <int N>
void hand_over_surface_size() {
  ui_set_surface_size(N, settings.CustomSizeW[N - 1], settings.CustomSizeH[N - 1]);
}

// The kind decides which members of a Key are used. A new kind needs a case in read_key, key_text
// and cfg_set_defaults.
enum class Kind : uint8_t {
  Int,
  Bool,       // any non-zero number is 1
  Byte,       // the low 8 bits
  Text,
  JoyButton,  // a byte of the joystick button map, row chosen by the port's device
};

// One line of a table. Only the pointer that belongs to the kind is set, and it is dereferenced
// without a null test, so entries should be made through the helper functions below.
struct Key {
  const char* section;
  const char* name;
  Kind kind;
  int32_t* number = nullptr;    // Int
  uint8_t* byte = nullptr;      // Bool, Byte
  std::string* text = nullptr;  // Text
  // The value cfg_set_defaults stores, and the one most checks fall back to when a number is out
  // of range.
  int32_t builtin = 0;
  // The value used when an existing file lacks the key; it can differ from the built-in one.
  // AccessSpeed is 300 on a first start but 150 when the file has no such key.
  int32_t missing = 0;
  // Makes the field's present value the fallback instead of missing. As cfg_load_ini sets the
  // defaults just before reading, that is the built-in value there.
  bool missing_is_current = false;
  // Used for Int and Bool keys only; byte keys are checked by byte_value. It also sees the
  // fallback of a missing key, not just numbers found in the file.
  Fix fix = nullptr;
  // Called after the key's value is stored, whether or not the file held the key.
  void (*after_read)() = nullptr;
  // When set, saving takes the number from here and not from the field, while loading still fills
  // the field. FullSpeed uses it so that the file receives the current emu_speed_mode.
  const int32_t* written_from = nullptr;
  // Makes cfg_set_defaults pass over the key, so a reset keeps its present value; loading and
  // saving treat it as usual.
  bool kept_by_defaults = false;
  // For button keys: the index into pad_port, 0 or 1, whose device selects the row of the button
  // map; button is the column.
  int port = 0;
  int button = 0;
  // Byte and button keys: the largest value taken; outside 0 to it, the
  // key reads as its "none" (none < 0: as its built-in value).
  int32_t byte_max = 255;
  int32_t none = -1;
};

// Mind the order of the two fallbacks, built-in first and missing second: AdapterID with 255, 0 is
// 255 after a reset and 0 when the file lacks it.
constexpr Key num(const char* section, const char* name, int32_t* field, int32_t builtin,
                  int32_t missing, Fix fix = nullptr) {
  Key key{section, name, Kind::Int};
  key.number = field;
  key.builtin = builtin;
  key.missing = missing;
  key.fix = fix;
  return key;
}

// A number whose missing key leaves the current value.
constexpr Key num_kept(const char* section, const char* name, int32_t* field, int32_t builtin) {
  // The 0 passed as the missing value has no effect, since missing_is_current takes its place.
  Key key = num(section, name, field, builtin, 0);
  key.missing_is_current = true;
  return key;
}

// A check given here receives 0 or 1, as read_key reduces the number first.
constexpr Key flag(const char* section, const char* name, uint8_t* field, int32_t builtin,
                   int32_t missing, Fix fix = nullptr) {
  Key key{section, name, Kind::Bool};
  key.byte = field;
  key.builtin = builtin;
  key.missing = missing;
  key.fix = fix;
  return key;
}

// A byte whose missing key leaves the current value.
constexpr Key byte_kept(const char* section, const char* name, uint8_t* field, int32_t builtin) {
  // Without none_beyond the limits stay at 0 to 255, and a number outside them reads as the
  // built-in value.
  Key key{section, name, Kind::Byte};
  key.byte = field;
  key.builtin = builtin;
  key.missing_is_current = true;
  return key;
}

// Text has no fallback of its own: a missing key reads as an empty string, and a reset clears the
// field.
constexpr Key text(const char* section, const char* name, std::string* field) {
  Key key{section, name, Kind::Text};
  key.text = field;
  return key;
}

// Host joystick buttons are numbered 0 to 31; 32 is none.
constexpr int32_t JOYSTICK_BUTTON_LAST = 31;
// Lies just past the accepted range on purpose: a stored 32 fails the range test in byte_value and
// comes back as this same 32, so none survives a save and a load.
constexpr int32_t JOYSTICK_BUTTON_NONE = 32;
// A system key of 0 is none.
constexpr int32_t SYSTEM_KEY_NONE = 0;

// Holds no pointer, because the row to fill is known only once the port's device has been read. It
// has no built-in value either: cfg_set_defaults fills the map in a loop of its own.
constexpr Key button(const char* section, const char* name, int port, int index, int32_t missing) {
  Key key{section, name, Kind::JoyButton};
  key.port = port;
  key.button = index;
  key.missing = missing;
  key.byte_max = JOYSTICK_BUTTON_LAST;
  key.none = JOYSTICK_BUTTON_NONE;
  return key;
}

// A byte key whose values beyond max mean that nothing is chosen.
constexpr Key none_beyond(int32_t max, int32_t none, Key key) {
  // The key arrives by value, so this and the wrappers below change a copy and return it, which
  // lets them nest inside a table entry.
  key.byte_max = max;
  key.none = none;
  return key;
}
constexpr Key analog_button(const char* name, uint8_t* field, int32_t builtin) {
  return none_beyond(JOYSTICK_BUTTON_LAST, JOYSTICK_BUTTON_NONE, byte_kept(ANALOG, name, field, builtin));
}
// A number too large for a byte means no key instead of a wrapped code: 300 reads as 0, not as 44.
constexpr Key system_key(const char* name, uint8_t* field, int32_t builtin) {
  return none_beyond(255, SYSTEM_KEY_NONE, byte_kept(SYSTEM_KEYS, name, field, builtin));
}

constexpr Key untouched_by_defaults(Key key) {
  key.kept_by_defaults = true;
  return key;
}

constexpr Key then(void (*after_read)(), Key key) {
  key.after_read = after_read;
  return key;
}

constexpr Key written_from(const int32_t* source, Key key) {
  key.written_from = source;
  return key;
}

constexpr Settings& s = settings;

// The keys firstboot and Version share this section but are not in the table; cfg_load_ini and
// cfg_save_ini handle them by name.
constexpr Key GENERAL_KEYS[] = {
    num(GENERAL, "AvailableMemory", &s.AvailableMemory, 8, 8, builtin_outside<1, 96>),
    written_from(&emu_speed_mode, num(GENERAL, "FullSpeed", &s.FullSpeed, 0, 0)),
    flag(GENERAL, "FDspeedCompatible", &s.FDspeedCompatible, 0, 0),
    num(GENERAL, "TownsMachineID", &s.TownsMachineID, 0, 0, builtin_outside<0, 20>),
    flag(GENERAL, "StatusBar", &s.StatusBar, 0, 0),
    num(GENERAL, "StatusAppearance", &s.StatusAppearance, 3, 3),
    flag(GENERAL, "WheelByMessage", &s.WheelByMessage, 0, 0),
    flag(GENERAL, "SleepOnBackground", &s.SleepOnBackground, 0, 0),
    flag(GENERAL, "PauseOnMenu", &s.PauseOnMenu, 0, 0),
    flag(GENERAL, "IgnoreALTMenu", &s.IgnoreALTMenu, 0, 0),
    num(GENERAL, "MouseCaptureMode", &s.MouseCaptureMode, 1, 1),
    flag(GENERAL, "WheelKey", &s.WheelKey, 0, 0),
    num(GENERAL, "ThreadPriority", &s.ThreadPriority, 0, 0),
    num(GENERAL, "WindowPosX", &s.WindowPosX, 0, 0, builtin_outside<WINDOW_POS_MIN, WINDOW_POS_MAX>),
    num(GENERAL, "WindowPosY", &s.WindowPosY, 0, 0, builtin_outside<WINDOW_POS_MIN, WINDOW_POS_MAX>),
    num(GENERAL, "WindowWidth", &s.WindowWidth, 0, 0),
    num(GENERAL, "WindowHeight", &s.WindowHeight, 0, 0),
};

// Each CustomSizeH must come after its CustomSizeW, as the hook on the height passes both on. The
// built-in sizes are repeated in cfg_default_custom_sizes, so a change has to be made in both
// places.
constexpr Key SCREEN_KEYS[] = {
    num(SCREEN, "FrameRate", &s.FrameRate, 0, 0, zero_if_negative),
    flag(SCREEN, "WaitVSYNC", &s.WaitVSYNC, 0, 0),
    flag(SCREEN, "UseSystemMemory", &s.UseSystemMemory, 0, 0),
    flag(SCREEN, "UseHardwareStretch", &s.UseHardwareStretch, 0, 0),
    flag(SCREEN, "ChaseHQmode", &s.ChaseHQmode, 0, 0),
    flag(SCREEN, "AutoSwitchTo16bpp", &s.AutoSwitchTo16bpp, 0, 0),
    num(SCREEN, "VideoBlitter", &s.VideoBlitter, 0, 0),
    num(SCREEN, "WindowZoom", &s.WindowZoom, 0, 0, builtin_outside<0, 4>),
    num(SCREEN, "SurfaceSize", &s.SurfaceSize, 0, 0, builtin_outside<0, 4>),
    num(SCREEN, "CustomSizeW1", &s.CustomSizeW[0], 768, 768, surface_side_fix<SURFACE_MIN_WIDTH>),
    then(hand_over_surface_size<1>,
         num(SCREEN, "CustomSizeH1", &s.CustomSizeH[0], 512, 512, surface_side_fix<SURFACE_MIN_HEIGHT>)),
    num(SCREEN, "CustomSizeW2", &s.CustomSizeW[1], 1024, 1024, surface_side_fix<SURFACE_MIN_WIDTH>),
    then(hand_over_surface_size<2>,
         num(SCREEN, "CustomSizeH2", &s.CustomSizeH[1], 512, 512, surface_side_fix<SURFACE_MIN_HEIGHT>)),
    num(SCREEN, "CustomSizeW3", &s.CustomSizeW[2], 640, 640, surface_side_fix<SURFACE_MIN_WIDTH>),
    then(hand_over_surface_size<3>,
         num(SCREEN, "CustomSizeH3", &s.CustomSizeH[2], 508, 508, surface_side_fix<SURFACE_MIN_HEIGHT>)),
    num(SCREEN, "CustomSizeW4", &s.CustomSizeW[3], 1024, 1024, surface_side_fix<SURFACE_MIN_WIDTH>),
    then(hand_over_surface_size<4>,
         num(SCREEN, "CustomSizeH4", &s.CustomSizeH[3], 768, 768, surface_side_fix<SURFACE_MIN_HEIGHT>)),
    num(SCREEN, "FullScreenWidth", &s.FullScreenWidth, 640, 640),
    num(SCREEN, "FullScreenHeight", &s.FullScreenHeight, 480, 480),
    num(SCREEN, "FullScreenDepth", &s.FullScreenDepth, 16, 16),
    num(SCREEN, "FullScreenHerz", &s.FullScreenHerz, 60, 60),
    num(SCREEN, "FullScreenWidthH", &s.FullScreenWidthH, 1024, 1024),
    num(SCREEN, "FullScreenHeightH", &s.FullScreenHeightH, 768, 768),
    num(SCREEN, "FullScreenDepthH", &s.FullScreenDepthH, 16, 16),
    num(SCREEN, "FullScreenHerzH", &s.FullScreenHerzH, 60, 60),
    num(SCREEN, "FullScreenWidthF", &s.FullScreenWidthF, 640, 640),
    num(SCREEN, "FullScreenHeightF", &s.FullScreenHeightF, 480, 480),
    num(SCREEN, "FullScreenDepthF", &s.FullScreenDepthF, 32, 32),
    num(SCREEN, "FullScreenHerzF", &s.FullScreenHerzF, 60, 60),
    flag(SCREEN, "Scanlines", &s.Scanlines, 0, 0),
    flag(SCREEN, "EnableCRTC2", &s.EnableCRTC2, 0, 0),
    flag(SCREEN, "SpriteBoost", &s.SpriteBoost, 0, 0),
    num(SCREEN, "Brightness", &s.Brightness, 0, 0, builtin_outside<0, BRIGHTNESS_MAX>),
};

// NicolaLatency is 3 after a reset or for a number out of range, but 2 when the file lacks the
// key.
constexpr Key KEYBOARD_KEYS[] = {
    num(KEYBOARD, "KeyboardType", &s.KeyboardType, 0, 0),
    num(KEYBOARD, "NicolaInterval", &s.NicolaInterval, 2, 2, builtin_outside<1, NICOLA_MAX>),
    num(KEYBOARD, "NicolaLatency", &s.NicolaLatency, 3, 2, builtin_outside<1, NICOLA_MAX>),
};

// IOCTRLdrive is the one key here whose check can search the host's drives; it does so when the
// number read is 0.
constexpr Key CDROM_KEYS[] = {
    num(CDROM, "EnableCDROMemulation", &s.EnableCDROMemulation, 0, 0, cd_backend_fix),
    num(CDROM, "AccessSpeed", &s.AccessSpeed, 300, 150, access_speed_fix),
    num(CDROM, "AdapterID", &s.AdapterID, 255, 0),
    num(CDROM, "Lun", &s.Lun, 0, 0),
    num(CDROM, "ScsiID", &s.ScsiID, 0, 0),
    num(CDROM, "SectorSize", &s.SectorSize, 2048, 2048),
    num(CDROM, "HeaderSkip", &s.HeaderSkip, 0, 0),
    num(CDROM, "IOCTRLdrive", &s.IOCTRLdrive, 0, 0, cd_drive_fix),
    flag(CDROM, "SpeedCompatible", &s.SpeedCompatible, 0, 0),
    num(CDROM, "CacheSize", &s.CacheSize, 1, 2, cache_size_fix),
    flag(CDROM, "AlwaysCheck", &s.AlwaysCheck, 1, 1, always_check_fix),
    flag(CDROM, "SubstituteIPLwhenFailed", &s.SubstituteIPLwhenFailed, 0, 0),
    flag(CDROM, "ReverseVolumeControl", &s.ReverseVolumeControl, 0, 0),
    untouched_by_defaults(flag(CDROM, "MonoralVolumeControl", &s.MonoralVolumeControl, 0, 0)),
    flag(CDROM, "IgnoreVolumeControl", &s.IgnoreVolumeControl, 0, 0),
    flag(CDROM, "IgnoreAutorun", &s.IgnoreAutorun, 0, 0),
    num(CDROM, "IgnoreAutorunBefore", &s.IgnoreAutorunBefore, 30, 30, builtin_outside<1, AUTORUN_SECONDS_MAX>),
    num(CDROM, "IgnoreAutorunAfter", &s.IgnoreAutorunAfter, 10, 10, builtin_outside<1, AUTORUN_SECONDS_MAX>),
};

// A missing ClockFAST reads as 1600 and a reset gives 2000; a clock from 0 to 399 becomes 1600 for
// both clock keys.
constexpr Key I386_KEYS[] = {
    num(I386, "Clock", &s.Clock, 1600, 1600, clock_fix),
    num(I386, "ClockFAST", &s.ClockFAST, 2000, 1600, clock_fix),
    num(I386, "Type", &s.I386Type, 0, 0),
    num(I386, "CoreType", &s.CoreType, 0, 0),
};

// The quoted names are what the file is searched for, so they must keep their exact spelling for
// existing files to be read.
constexpr Key SOUND_KEYS[] = {
    num(SOUND, "SoundbufferSize", &s.SoundbufferSize, 20, 20, sound_buffer_fix),
    num(SOUND, "SamplingRate", &s.SamplingRate, 44100, 44100, sampling_rate_fix),
    flag(SOUND, "MIDIenable", &s.MIDIenable, 0, 0),
    flag(SOUND, "MIDIebaleIn", &s.MIDIebaleIn, 0, 0),
    num(SOUND, "MIDIdeviceA", &s.MIDIdeviceA, 0, 0),
    num(SOUND, "MIDIdeviceIn", &s.MIDIdeviceIn, 0, 0),
    flag(SOUND, "PCM16enable", &s.PCM16enable, 0, 0),
    num(SOUND, "DeviceNo", &s.DeviceNo, 0, 0),
    num(SOUND, "MIDIcardType", &s.MIDIcardType, 1, 1),
    flag(SOUND, "ROMEOenable", &s.ROMEOenable, 0, 0),
    num(SOUND, "ROMEObusDevFunc", &s.ROMEObusDevFunc, 0, 0),
    flag(SOUND, "FilterEnable", &s.FilterEnable, 0, 0),
    num(SOUND, "FilterWindowFunc", &s.FilterWindowFunc, 0, 0, builtin_outside<0, 4>),
    num(SOUND, "FilterCutOffFreq", &s.FilterCutOffFreq, 1, 1, builtin_outside<0, 4>),
    num(SOUND, "FilterOrder", &s.FilterOrder, 1, 1, builtin_outside<0, 3>),
    flag(SOUND, "WaveVolCtrl", &s.WaveVolCtrl, 0, 0),
    num(SOUND, "WaveVolValue", &s.WaveVolValue, 100, 100, volume_fix),
    flag(SOUND, "CDDAVolCtrl", &s.CDDAVolCtrl, 0, 0),
    num(SOUND, "CDDAVolValue", &s.CDDAVolValue, 100, 100, volume_fix),
    flag(SOUND, "MIDIVolCtrl", &s.MIDIVolCtrl, 0, 0),
    num(SOUND, "MIDIVolValue", &s.MIDIVolValue, 100, 100, volume_fix),
};

// The device comes first: it chooses the row the button keys go to.
constexpr Key PORT1_KEYS[] = {
    num(PORT1, "P1_Device", &s.pad_port[0].Device, 2, 0, builtin_outside<0, 7>),
    untouched_by_defaults(flag(PORT1, "P1_KeySubstitution", &s.pad_port[0].KeySubstitution, 0, 0)),
    num(PORT1, "P1_MouseSensitivity", &s.pad_port[0].MouseSensitivity, 6, 6, mouse_sensitivity_fix),
    flag(PORT1, "P1_Enable6Button", &s.pad_port[0].Enable6Button, 0, 1),
    button(PORT1, "P1_ButtonA", 0, PAD_BUTTON_A, 0),
    button(PORT1, "P1_ButtonB", 0, PAD_BUTTON_B, 1),
    button(PORT1, "P1_ButtonRUN", 0, PAD_BUTTON_RUN, 2),
    button(PORT1, "P1_ButtonSELECT", 0, PAD_BUTTON_SELECT, 3),
    button(PORT1, "P1_ButtonC", 0, PAD_BUTTON_C, 32),
    button(PORT1, "P1_ButtonX", 0, PAD_BUTTON_X, 32),
    button(PORT1, "P1_ButtonY", 0, PAD_BUTTON_Y, 32),
    button(PORT1, "P1_ButtonZ", 0, PAD_BUTTON_Z, 32),
};

// As with port 1, the device precedes the buttons. If both ports name the same host joystick they
// share one row, and the buttons of this group, read later, are the ones that remain.
constexpr Key PORT2_KEYS[] = {
    num(PORT2, "P2_Device", &s.pad_port[1].Device, 1, 0, builtin_outside<0, 7>),
    untouched_by_defaults(flag(PORT2, "P2_KeySubstitution", &s.pad_port[1].KeySubstitution, 0, 0)),
    num(PORT2, "P2_MouseSensitivity", &s.pad_port[1].MouseSensitivity, 6, 6, mouse_sensitivity_fix),
    flag(PORT2, "P2_Enable6Button", &s.pad_port[1].Enable6Button, 0, 1),
    button(PORT2, "P2_ButtonA", 1, PAD_BUTTON_A, 0),
    button(PORT2, "P2_ButtonB", 1, PAD_BUTTON_B, 1),
    button(PORT2, "P2_ButtonRUN", 1, PAD_BUTTON_RUN, 2),
    button(PORT2, "P2_ButtonSELECT", 1, PAD_BUTTON_SELECT, 3),
    button(PORT2, "P2_ButtonC", 1, PAD_BUTTON_C, 32),
    button(PORT2, "P2_ButtonX", 1, PAD_BUTTON_X, 32),
    button(PORT2, "P2_ButtonY", 1, PAD_BUTTON_Y, 32),
    button(PORT2, "P2_ButtonZ", 1, PAD_BUTTON_Z, 32),
};

// These keys belong to the two port sections but alternate between the ports, so they form a group
// of their own. A rate of 20 is kept and 21 reads as 0.
constexpr Key AUTOFIRE_KEYS[] = {
    num(PORT1, "P1_AutoFire0", &s.pad_port[0].AutoFire[0], 0, 0, builtin_outside<0, AUTOFIRE_MAX>),
    num(PORT2, "P2_AutoFire0", &s.pad_port[1].AutoFire[0], 0, 0, builtin_outside<0, AUTOFIRE_MAX>),
    num(PORT1, "P1_AutoFire1", &s.pad_port[0].AutoFire[1], 0, 0, builtin_outside<0, AUTOFIRE_MAX>),
    num(PORT2, "P2_AutoFire1", &s.pad_port[1].AutoFire[1], 0, 0, builtin_outside<0, AUTOFIRE_MAX>),
    num(PORT1, "P1_AutoFire2", &s.pad_port[0].AutoFire[2], 0, 0, builtin_outside<0, AUTOFIRE_MAX>),
    num(PORT2, "P2_AutoFire2", &s.pad_port[1].AutoFire[2], 0, 0, builtin_outside<0, AUTOFIRE_MAX>),
};

// Each analog button defaults to the host button of its own number; a number outside 0 to 31 reads
// as 32, none.
constexpr Key ANALOG_KEYS[] = {
    flag(ANALOG, "ChangeXY1", &s.ChangeXY1, 0, 0),
    flag(ANALOG, "ChangeXY2", &s.ChangeXY2, 0, 0),
    flag(ANALOG, "DisableAxis2", &s.DisableAxis2, 0, 0),
    analog_button("Button0", &s.Button[0], 0),
    analog_button("Button1", &s.Button[1], 1),
    analog_button("Button2", &s.Button[2], 2),
    analog_button("Button3", &s.Button[3], 3),
    analog_button("Button4", &s.Button[4], 4),
    analog_button("Button5", &s.Button[5], 5),
    analog_button("Button6", &s.Button[6], 6),
    analog_button("Button7", &s.Button[7], 7),
    analog_button("Button8", &s.Button[8], 8),
    analog_button("Button9", &s.Button[9], 9),
};

// The adjustment values carry no range check, and a missing one keeps what the field holds.
constexpr Key TABLET_KEYS[] = {
    num(TABLET, "Type", &s.TabletType, 1, 1),
    flag(TABLET, "AlwaysETC", &s.AlwaysETC, 0, 0),
    num_kept(TABLET, "XAdjust0", &s.XAdjust[0], 128),
    num_kept(TABLET, "XAdjust1", &s.XAdjust[1], 318),
    num_kept(TABLET, "XAdjust2", &s.XAdjust[2], 384),
    num_kept(TABLET, "XAdjust3", &s.XAdjust[3], 128),
    num_kept(TABLET, "XAdjust4", &s.XAdjust[4], 320),
    num_kept(TABLET, "XAdjust5", &s.XAdjust[5], 128),
    num_kept(TABLET, "YAdjust0", &s.YAdjust[0], 224),
    num_kept(TABLET, "YAdjust1", &s.YAdjust[1], 224),
    num_kept(TABLET, "YAdjust2", &s.YAdjust[2], 352),
    num_kept(TABLET, "YAdjust3", &s.YAdjust[3], 96),
    num_kept(TABLET, "YAdjust4", &s.YAdjust[4], 240),
    num_kept(TABLET, "YAdjust5", &s.YAdjust[5], 224),
};

// DirectInput key codes.
constexpr Key SYSTEM_KEY_KEYS[] = {
    system_key("SystemKey0", &s.SystemKey[0], 0x58),   // F12
    system_key("SystemKey1", &s.SystemKey[1], 0x57),   // F11
    system_key("SystemKey2", &s.SystemKey[2], 0xC8),   // up
    system_key("SystemKey3", &s.SystemKey[3], 0xD0),   // down
    system_key("SystemKey4", &s.SystemKey[4], 0xCD),   // right
    system_key("SystemKey5", &s.SystemKey[5], 0xCB),   // left
    system_key("SystemKey6", &s.SystemKey[6], 0x3B),   // F1
    system_key("SystemKey7", &s.SystemKey[7], 0x3C),   // F2
    system_key("SystemKey8", &s.SystemKey[8], 0x2C),   // Z
    system_key("SystemKey9", &s.SystemKey[9], 0x2D),   // X
    system_key("SystemKey10", &s.SystemKey[10], 0x2E), // C
    system_key("SystemKey11", &s.SystemKey[11], 0x1E), // A
    system_key("SystemKey12", &s.SystemKey[12], 0x1F), // S
    system_key("SystemKey13", &s.SystemKey[13], 0x20), // D
    system_key("SystemKey14", &s.SystemKey[14], 0),
    system_key("SystemKey15", &s.SystemKey[15], 0),
    system_key("SystemKey16", &s.SystemKey[16], 0),
    system_key("SystemKey17", &s.SystemKey[17], 0),
    system_key("SystemKey18", &s.SystemKey[18], 0),
    system_key("SystemKey19", &s.SystemKey[19], 0),
    system_key("SystemKey20", &s.SystemKey[20], 0),
    system_key("SystemKey21", &s.SystemKey[21], 0),
    system_key("SystemKey22", &s.SystemKey[22], 0),
    system_key("SystemKey23", &s.SystemKey[23], 0),
    system_key("SystemKey24", &s.SystemKey[24], 0),
    system_key("SystemKey25", &s.SystemKey[25], 0),
    system_key("SystemKey26", &s.SystemKey[26], 0),
    system_key("SystemKey27", &s.SystemKey[27], 0),
    system_key("SystemKey28", &s.SystemKey[28], 0),
};
// Stops the build when the number of system keys changes without the table, which would leave a
// field that is neither loaded nor saved. The assertion after the hard disk table does the same
// for its units.
static_assert(std::size(SYSTEM_KEY_KEYS) == SYSTEM_KEY_COUNT);

constexpr Key HARDDISK_KEYS[] = {
    text(HARDDISK, "ImagePath0", &s.ImagePath[0]),
    text(HARDDISK, "ImagePath1", &s.ImagePath[1]),
    text(HARDDISK, "ImagePath2", &s.ImagePath[2]),
    text(HARDDISK, "ImagePath3", &s.ImagePath[3]),
    text(HARDDISK, "ImagePath4", &s.ImagePath[4]),
};
static_assert(std::size(HARDDISK_KEYS) == HD_UNIT_COUNT);

using KeyGroup = std::span<const Key>;

// A new group must be entered here and in WRITE_ORDER: with this list alone it would be neither
// saved nor reset, with the other alone it would be saved but not loaded.
constexpr KeyGroup READ_ORDER[] = {
    GENERAL_KEYS, SCREEN_KEYS, CDROM_KEYS,    I386_KEYS,   SOUND_KEYS,      KEYBOARD_KEYS, PORT1_KEYS,
    PORT2_KEYS,   AUTOFIRE_KEYS, ANALOG_KEYS, TABLET_KEYS, SYSTEM_KEY_KEYS, HARDDISK_KEYS,
};

// Also the walk of cfg_set_defaults, so a key that should get its built-in value has to be
// reachable from here.
constexpr KeyGroup WRITE_ORDER[] = {
    GENERAL_KEYS, SCREEN_KEYS,   KEYBOARD_KEYS, CDROM_KEYS,  I386_KEYS,       SOUND_KEYS,    PORT1_KEYS,
    PORT2_KEYS,   AUTOFIRE_KEYS, ANALOG_KEYS,   TABLET_KEYS, SYSTEM_KEY_KEYS, HARDDISK_KEYS,
};

// The joystick row of a device: 0 for host joystick 1, 1 for joystick 2, -1 otherwise.
int joystick_row(int32_t device) {
  if (device == JOYSTICK1_DEVICE) return 0;
  if (device == JOYSTICK2_DEVICE) return 1;
  return -1;
}

// A number read for a byte key, checked before it is narrowed: never a
// wrapped value.
uint8_t byte_value(const Key& key, int32_t value) {
  // For a joystick button (largest 31, none 32), 31 stays 31, while 32, 300 and -1 all give 32.
  if (value >= 0 && value <= key.byte_max) return static_cast<uint8_t>(value);
  // Zero is a real "none" for the system keys, so the test has to be for a negative number, not
  // for zero.
  return static_cast<uint8_t>(key.none >= 0 ? key.none : key.builtin);
}

// Looks up one key, checks the number, stores it and then runs the key's hook. It expects the
// defaults to be in place already, for keys whose fallback is the current value.
void read_key(const ProfileFile& file, const Key& key) {
  switch (key.kind) {
    case Kind::Int: {
      int32_t value = file.get_int(key.section, key.name, key.missing_is_current ? *key.number : key.missing);
      *key.number = key.fix ? key.fix(value, key.builtin) : value;
      break;
    }
    case Kind::Bool: {
      // Reduced to 0 or 1 before the check, so a 5 in the file is stored as 1.
      int32_t value = file.get_int(key.section, key.name, key.missing) != 0 ? 1 : 0;
      *key.byte = static_cast<uint8_t>(key.fix ? key.fix(value, key.builtin) : value);
      break;
    }
    case Kind::Byte:
      *key.byte = byte_value(key, file.get_int(key.section, key.name, key.missing_is_current ? *key.byte : key.missing));
      break;
    case Kind::Text:
      *key.text = file.get_string(key.section, key.name, std::string());
      break;
    case Kind::JoyButton: {
      // Uses the device just loaded for this port, which is why the device key heads its table.
      int row = joystick_row(settings.pad_port[key.port].Device);
      // For a device that is no joystick the file's buttons are passed over, and the map keeps
      // what it held.
      if (row >= 0) settings.joystick_buttons[row][key.button] = byte_value(key, file.get_int(key.section, key.name, key.missing));
      break;
    }
  }
  // Comes last so that the hook finds the new value in its field.
  if (key.after_read) key.after_read();
}

std::string key_text(const Key& key) {
  switch (key.kind) {
    case Kind::Int:
      return std::to_string(key.written_from ? *key.written_from : *key.number);
    case Kind::Bool:
    case Kind::Byte:
      // The byte is promoted to int, so it is written as a decimal number: the system key 0x58
      // appears in the file as 88.
      return std::to_string(*key.byte);
    case Kind::Text:
      return *key.text;
    case Kind::JoyButton: {
      // Every button key is written whatever the device is. A port without a joystick row takes
      // the numbers of row 0, as -1 would index before the map.
      int row = joystick_row(settings.pad_port[key.port].Device);
      return std::to_string(settings.joystick_buttons[row < 0 ? 0 : row][key.button]);
    }
  }
  // Reached only by a value that is none of the kinds listed above.
  return std::string();
}

}  // namespace

// Stores the built-in values directly, without running checks or hooks, so those values must
// already be acceptable to the checks. Fields that have no key in the tables are reset by hand at
// the end.
void cfg_set_defaults() {
  for (KeyGroup group : WRITE_ORDER) {
    for (const Key& key : group) {
      if (key.kept_by_defaults) continue;
      switch (key.kind) {
        case Kind::Int: *key.number = key.builtin; break;
        case Kind::Bool:
        case Kind::Byte: *key.byte = static_cast<uint8_t>(key.builtin); break;
        case Kind::Text: key.text->clear(); break;
        // Nothing to do for a single key: the loop below fills both joystick rows whatever devices
        // the ports have.
        case Kind::JoyButton: break;
      }
    }
  }
  // Maps each pad button to the host button of the same index. This is separate from the keys'
  // missing values, which apply when an existing file lacks a button.
  for (auto& row : settings.joystick_buttons)
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b) row[b] = static_cast<uint8_t>(b);
  // These three fields have no key in the tables, so the loop over the groups does not reach them.
  settings.hide_layer0 = 0;
  settings.hide_layer1 = 0;
  settings.pad_ports_swapped = 0;
  cfg_default_custom_sizes();
}

void cfg_default_custom_sizes() {
  // Width and height pairs for custom sizes 1 to 4, equal to the built-in values in SCREEN_KEYS.
  static constexpr int32_t SIZES[4][2] = {{768, 512}, {1024, 512}, {640, 508}, {1024, 768}};
  for (int n = 0; n < 4; ++n) {
    settings.CustomSizeW[n] = SIZES[n][0];
    settings.CustomSizeH[n] = SIZES[n][1];
  }
}

bool cfg_load_ini() {
  // The two parts are joined as they are, so app_folder must already be set and end in a
  // separator.
  app_ini_path = app_folder + CFG_INI_FILE;
  // Must precede the reading: keys with missing_is_current fall back to what the fields hold at
  // that time.
  cfg_set_defaults();
  ProfileFile file(app_ini_path);
  // A missing key counts as 1, so a file that lacks it is treated as a first start and its other
  // keys are not read.
  app_first_boot = file.get_int(GENERAL, "firstboot", 1) != 0;
  if (app_first_boot) {
    // The tables are skipped on this path, and with them the search in cd_drive_fix, so it is
    // started here. If no drive is found, IOCTRLdrive keeps its default of 0.
    cfg_find_cdrom_drive();
    return true;
  }
  for (KeyGroup group : READ_ORDER)
    for (const Key& key : group) read_key(file, key);
  return false;
}

bool cfg_save_ini() {
  ProfileFile file(app_ini_path);
  // Records the flag as it stands now: while app_first_boot is still set at the save, the next
  // start counts as a first one too.
  file.set_string(GENERAL, "firstboot", app_first_boot ? "1" : "0");
  file.set_string(GENERAL, "Version", INI_VERSION);
  for (KeyGroup group : WRITE_ORDER)
    for (const Key& key : group) file.set_string(key.section, key.name, key_text(key));
  // A file that holds every value already is left as it is: a folder the
  // user keeps read-only loses nothing then.
  if (!file.changed()) return true;
  std::error_code error;
  if (file.save(&error)) return true;
  // The log line and the message to the user both come before the false result, so a caller need
  // not report the failure again.
  app_debug_log("Notice: Cannot write ryt.ini.\n");
  app_save_failed(app_ui_english ? "The settings could not be saved." : "設定を保存できませんでした。", app_ini_path,
                  error);
  return false;
}

// The lowest mapped letter wins: with D: and Q: mapped, the index is 3. When none is mapped the
// field is not touched, so a caller that needs a known value must set it beforehand.
bool cfg_find_cdrom_drive() {
  for (int index = 0; index < HOST_DRIVE_COUNT; ++index) {
    if (cfg_is_cdrom_drive(index)) {
      settings.IOCTRLdrive = index;
      return true;
    }
  }
  return false;
}

// The CD drives are the letters host.ini maps to an image or a host device.
bool cfg_is_cdrom_drive(int index) { return cd_drive_mapped(index); }
