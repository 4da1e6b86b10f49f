/*
 * Turns writes to two ports, and outside calls to set_mode(), into bits of one mode word, then
 * passes the whole word to a fixed list of devices. An accepted write runs from write_port()
 * through set_mode() to change(), which also brings the derived bits up to date, and ends in
 * notify(). The resets load mode_ directly and bypass change(). The bus has to be looked up, at
 * power-on or in attach(), before attach_handlers() can hook the ports.
 */
#include "plugins/pdx/display/video_mode.h"

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr uint32_t PORT_MODE_1 = 0x68;
constexpr uint32_t PORT_MODE_2 = 0x6A;
// Port bits 8, 9 and 12 upward are ignored: 168h decodes as 68h, while 468h keeps its bit 10 and
// is not handled.
constexpr uint32_t PORT_DECODE_MASK = 0xCFF;
constexpr uint32_t PORT_STEP = 2;
constexpr uint8_t MODE_1_VALUE_MASK = 0x0F;

constexpr uint32_t MODE_CLOCK_A = 1u << 20;
constexpr uint32_t MODE_CLOCK_B = 1u << 21;
constexpr uint32_t MODE_BIT_7 = 1u << 7;

// Port 6Ah: the value pairs that clear (even) or set (odd) one bit.
struct FlipFlop {
  uint8_t value;
  uint32_t bit;
};
constexpr FlipFlop FLIP_FLOPS[] = {
    {0x00, 1u << 8}, {0x04, MODE_EGC}, {0x06, MODE_EGC_UNLOCK}, {0x20, MODE_256_COLOURS}, {0x68, 1u << 12},
};

// The listeners, in the order they hear of a change.
constexpr uint32_t LISTENERS[] = {MT_VSYNC, MT_DISPLAY_MODE_A, MT_DISPLAY_PALETTE, MT_GRAPHICS, MT_DISPLAY_MODE_B,
                                  MT_DISPLAY_LINES};

const ClassDescriptor VMODE_DESCRIPTORS[] = {
    {MT_VMODE, addon_module_info(), "VMode", "vmode.0"},
};

}  // namespace

ClassRecord video_mode_class = {MT_VMODE, DISPLAY_CLASS_MASK, 1, &VideoMode::create, nullptr};

VideoMode::VideoMode(MachineTable** table, int32_t index) : AddonDevice(table, index, VMODE_DESCRIPTORS, 1) {}

// With no video device the flags read as 0, so lo-res is not disabled and a reset loads plain
// MODE_RESET.
uint32_t VideoMode::video_flags() {
  auto* video = table_get<VideoIface>(MT_VIDEO);
  return video ? video->settings_block()->flags : 0;
}

// The derived bits follow their sources only when a source changes.
void VideoMode::change(uint32_t mask, bool on) {
  uint32_t old = mode_;
  uint32_t mode = on ? old | mask : old & ~mask;
  uint32_t changed = old ^ mode;
  auto derive = [&mode](uint32_t bit, bool value) { mode = value ? mode | bit : mode & ~bit; };
  // Sources are tested in the new word, so their order does not matter: with MODE_GRAPHIC_ON
  // already set, setting bit 7 sets MODE_GRAPHIC_SHOWN, and clearing either one clears it.
  if (changed & (MODE_BIT_7 | MODE_GRAPHIC_ON))
    derive(MODE_GRAPHIC_SHOWN, (mode & MODE_BIT_7) && (mode & MODE_GRAPHIC_ON));
  if (changed & (MODE_BIT_7 | MODE_TEXT_ON)) derive(MODE_TEXT_SHOWN, (mode & MODE_BIT_7) && (mode & MODE_TEXT_ON));
  if (changed & (MODE_CLOCK_A | MODE_CLOCK_B))
    derive(MODE_480_LINES, (mode & MODE_CLOCK_A) && (mode & MODE_CLOCK_B));
  // The settings flag is sampled when MODE_LORES flips; changing the setting alone leaves
  // MODE_LORES_SHOWN as it was.
  if (changed & MODE_LORES) derive(MODE_LORES_SHOWN, (mode & MODE_LORES) && !(video_flags() & VIDEO_DISABLE_LORES));
  mode_ = mode;
}

void VideoMode::notify() {
  for (uint32_t id : LISTENERS)
    if (auto* listener = table_get<ModeListener>(id)) listener->mode_changed(static_cast<int32_t>(mode_));
}

// Notifies even if the word stays the same, so listeners must cope with a repeated value.
void VideoMode::set_mode(uint32_t mask, bool on) {
  change(mask, on);
  notify();
}

bool VideoMode::write_port(uint32_t port, uint8_t value) {
  switch (port & PORT_DECODE_MASK) {
    case PORT_MODE_1: {
      value &= MODE_1_VALUE_MASK;
      // Bits 1-3 select mode bit 0 to 7 and bit 0 is its new state: 0Fh sets bit 7, 0Eh clears it.
      set_mode(1u << ((value >> 1) & 7), value & 1);
      return true;
    }
    case PORT_MODE_2:
      switch (value) {
        case 0x82:
        case 0x84:
          set_mode(MODE_CLOCK_A | MODE_CLOCK_B, false);
          return true;
        // 83h and 85h together turn on MODE_480_LINES; 82h or 84h drops both clock bits and so
        // turns it off.
        case 0x83:
          set_mode(MODE_CLOCK_A, true);
          return true;
        case 0x85:
          set_mode(MODE_CLOCK_B, true);
          return true;
        default:
          break;
      }
      for (const FlipFlop& flip_flop : FLIP_FLOPS) {
        if ((value & 0xFE) != flip_flop.value) continue;
        // While locked, 04h and 05h are accepted but change nothing and notify nobody; 07h
        // followed by 05h sets MODE_EGC.
        if (flip_flop.bit == MODE_EGC && !(mode_ & MODE_EGC_UNLOCK)) return true;
        set_mode(flip_flop.bit, value & 1);
      }
      return true;
    default:
      return false;
  }
}

uint32_t PDX_CALL VideoMode::port_write(void* self, uint32_t port, uint32_t, uint8_t* data) {
  return static_cast<VideoMode*>(self)->write_port(port, *data) ? PORT_HANDLED : PORT_NOT_HANDLED;
}

uint32_t PDX_CALL VideoMode::reset_handler(void* self) {
  VideoMode* device = static_cast<VideoMode*>(self);
  // Unlike reset(), this path adds the 5 MHz bits when the settings ask for them.
  device->mode_ = MODE_RESET | (device->video_flags() & VIDEO_GDC_5MHZ ? MODE_RESET_5MHZ : 0);
  device->notify();
  return 0;
}

void VideoMode::attach_handlers() {
  // Without a bus the ports stay unhooked, but the reset handler is still registered.
  if (bus_) {
    PortHandler out{&VideoMode::port_write, this};
    bus_->add_port_write_range(PORT_MODE_1, PORT_MODE_2, PORT_STEP, &out);
    bus_->set_port_write(PORT_MODE_1, &out);
    bus_->set_port_write(PORT_MODE_2, &out);
  }
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler on_reset{&VideoMode::reset_handler, this};
    notifier->add_reset_handler(&on_reset);
  }
}

bool VideoMode::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      mode_ = MODE_RESET;
      bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
      return true;
    case EVENT_DISPLAY_START:
    case EVENT_DISPLAY_REFRESH:
      notify();
      return true;
    case EVENT_ATTACH:
      attach_handlers();
      return true;
    case EVENT_DEVICE_RESET:
      reset_handler(this);
      return true;
    default:
      return false;
  }
}

void VideoMode::reset() {
  mode_ = MODE_RESET;
  notify();
}

void VideoMode::attach() {
  bus_ = table_get<SystemBus>(MT_SYSTEM_BUS);
  attach_handlers();
  notify();
}

bool VideoMode::serialize(HostStream* stream) {
  uint32_t mode = mode_;
  if (!addon_state_block(stream, &mode, sizeof mode)) return false;
  // A load takes the word with its derived bits as saved and does not notify; listeners get it at
  // the next notify(), for instance on EVENT_DISPLAY_REFRESH.
  if (!stream->is_saving()) mode_ = mode;
  return true;
}
