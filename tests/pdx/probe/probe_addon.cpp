// A test add-on: two devices that record what the host does to them, keep
// a validated settings word and one timed event in their state.
#include "tests/pdx/probe/probe_addon.h"

#include <string>

#include "plugins/pdx/framework/addon_device.h"
#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_page.h"
#include "plugins/pdx/framework/addon_settings.h"
#include "plugins/pdx/framework/decimal_text.h"

#ifndef PROBE_MASK
// Builds a test add-on of two device classes whose getters let a test read back what the host did
// to them. Host events, port reads and the timer callback leave their traces in plain fields, and
// ProbeIface hands these out. Both classes number their power-on and attach events from one shared
// counter, so calls can be ordered across devices. Probe also keeps a setting that travels between
// the settings store, the dialog page and the saved state, and a timed event that is set up on
// EVENT_ATTACH.
#define PROBE_MASK 0xFFFF
#endif

const DecimalStyle addon_decimal_style = {true, true};

namespace {

// Raised before it is stored, so a device whose number is still 0 has not had that event.
uint32_t sequence = 0;

constexpr int PAGE_TEMPLATE = 160;
constexpr int ALT_TEMPLATE = 158;
constexpr int PAGE_COMBO = 1040;
constexpr DialogControlTemplate PAGE_CONTROLS[] = {
    {PAGE_COMBO, WC_COMBOBOX, "", 10, 10, 80, 100, 0},
};

// The probe's page: a combo box of setting values, disabled while the
// machine runs; a change stores the chosen value.
class ProbePage : public AddonPage<ProbePage> {
 public:
  // Either template will do for this page: add_pages registers both ids with the same controls.
  ProbePage(PageSite* site, ProbeIface* probe) : AddonPage(site, ALT_TEMPLATE, PAGE_TEMPLATE), probe_(probe) {}
  const char* PDX_CALL title() override { return "Probe"; }
  // Does nothing until there is a window. The rows are cleared first, or each refresh would add
  // them again. The rows offer 0, 10 and 20, though the setting itself may be any number up to
  // PROBE_SETTING_MAX.
  void PDX_CALL refresh() override {
    if (!hwnd_) return;
    gui_dlg_clear_rows(hwnd_, PAGE_COMBO);
    for (int value : {0, 10, 20}) addon_combo_add(hwnd_, PAGE_COMBO, value, std::to_string(value).c_str());
    addon_combo_select_data(hwnd_, PAGE_COMBO, probe_->setting());
    gui_dlg_enable(hwnd_, PAGE_COMBO, !site_->is_running());
  }
  // WM_COMMAND carries the control in the low 16 bits of wparam and the notification in the high
  // 16. A new choice goes straight into the device; it reaches the settings store when the device
  // is destroyed.
  uint32_t PDX_CALL on_message(MessageFrame* frame) override {
    if (frame->message == WM_COMMAND && (frame->wparam & 0xFFFF) == PAGE_COMBO && frame->wparam >> 16 == CBN_SELCHANGE) {
      probe_->set_setting(static_cast<uint32_t>(addon_combo_get_data(hwnd_, PAGE_COMBO)));
      return MESSAGE_HANDLED;
    }
    return MESSAGE_NOT_HANDLED;
  }

 private:
  // Borrowed, not owned: the device has to outlive its page.
  ProbeIface* probe_;
};

const ClassDescriptor PROBE_DESCRIPTORS[] = {{PROBE_ID, addon_module_info(), "Probe#0", "probe#0"}};
const ClassDescriptor PROBE_B_DESCRIPTORS[] = {{PROBE_B_ID, addon_module_info(), "ProbeB", "probeb"}};

class Probe final : public AddonDevice<Probe, ProbeIface> {
 public:
  Probe(MachineTable** table, int32_t index)
      : AddonDevice(table, index, PROBE_DESCRIPTORS, 1) {
    settings(SETTINGS_READ, [&](SettingsStore* store) { addon_settings_io(store, PROBE_BLOCK, &setting_, 4); });
    // The stored word can hold any 32-bit value, so it is cut to the limit: 5000 becomes 1000.
    if (setting_ > PROBE_SETTING_MAX) setting_ = PROBE_SETTING_MAX;
  }
  // Writes back whatever the setting is by now, including changes from the page, set_setting or a
  // loaded state.
  ~Probe() {
    settings(SETTINGS_WRITE, [&](SettingsStore* store) { addon_settings_io(store, PROBE_BLOCK, &setting_, 4); });
  }

  uint32_t PDX_CALL power_on_seq() override { return power_on_seq_; }
  uint32_t PDX_CALL attach_seq() override { return attach_seq_; }
  int32_t PDX_CALL last_event() override { return last_event_; }
  uint32_t PDX_CALL setting() override { return setting_; }
  void PDX_CALL set_setting(uint32_t value) override { setting_ = value; }
  EventRecord* PDX_CALL event_record() override { return &event_; }
  uint32_t PDX_CALL fired() override { return fired_; }
  uint32_t PDX_CALL last_port() override { return last_port_; }
  uint32_t PDX_CALL last_width() override { return last_width_; }
  // Uses the handle that create_event filled in, so EVENT_ATTACH has to come first. Without a
  // system bus it does nothing.
  void PDX_CALL arm() override {
    if (auto* bus = table_get<SystemBus>(MT_SYSTEM_BUS)) bus->schedule(event_.handle, PROBE_EVENT_DELAY, SCHEDULE_AFTER);
  }

  void* PDX_CALL add_pages(PageSite* site) override {
    for (int id : {PAGE_TEMPLATE, ALT_TEMPLATE})
      gui_register_dialog(addon_module(), id, DialogTemplate{"Probe", 0, 0, 200, 120, PAGE_CONTROLS});
    // The result travels as a void pointer and the receiver casts it back to PageIface, so it must
    // be converted to exactly that base here; a pointer to ProbePage could differ.
    return static_cast<PageIface*>(ProbePage::add_to(site, static_cast<ProbeIface*>(this)));
  }

  // Notes every code, but answers true for power-on and attach alone. Attach succeeds even without
  // a system bus, and then there is no event and no port range.
  bool PDX_CALL on_event(int32_t code) override {
    last_event_ = code;
    if (code == EVENT_POWER_ON) power_on_seq_ = ++sequence;
    if (code != EVENT_ATTACH) return code == EVENT_POWER_ON;
    attach_seq_ = ++sequence;
    if (auto* bus = table_get<SystemBus>(MT_SYSTEM_BUS)) {
      EventHandler handler{&Probe::on_timer, this};
      bus->create_event(&event_, &handler);
      PortHandler port{&Probe::on_port, this};
      // The end is included and the step is 2, so 70h and 72h are answered and 71h is left alone.
      bus->add_port_read_range(PROBE_PORT, PROBE_PORT + 2, 2, &port);
    }
    return true;
  }

  // The settings word, then the event's delay word.
  bool PDX_CALL serialize(HostStream* stream) override {
    // Loading goes through a local word, so the current setting survives when either part of the
    // stream fails.
    uint32_t word = setting_;
    if (!addon_state_block(stream, &word, 4)) return false;
    if (!addon_state_event(stream, table_get<SystemBus>(MT_SYSTEM_BUS), &event_, PROBE_EVENT_DELAY)) return false;
    if (!stream->is_saving()) setting_ = word > PROBE_SETTING_MAX ? PROBE_SETTING_MAX : word;
    return true;
  }

 private:
  static uint32_t PDX_CALL on_timer(void* self) {
    ++static_cast<Probe*>(self)->fired_;
    return 0;
  }
  // Answering 1 marks the read as handled. One byte is written whatever the width, and the width
  // is kept for the test to see.
  static uint32_t PDX_CALL on_port(void* self, uint32_t port, uint32_t width, uint8_t* data) {
    Probe* probe = static_cast<Probe*>(self);
    probe->last_port_ = port;
    probe->last_width_ = width;
    *data = 0x5A;
    return 1;
  }

  uint32_t power_on_seq_ = 0, attach_seq_ = 0;
  int32_t last_event_ = 0;
  uint32_t setting_ = 0;
  EventRecord event_{0, EVENT_IDLE};
  uint32_t fired_ = 0, last_port_ = 0, last_width_ = 0;
};

// A second class, to show the list's order.
class ProbeB final : public AddonDevice<ProbeB, ProbeIface> {
 public:
  ProbeB(MachineTable** table, int32_t index) : AddonDevice(table, index, PROBE_B_DESCRIPTORS, 1) {}
  uint32_t PDX_CALL power_on_seq() override { return power_on_seq_; }
  uint32_t PDX_CALL attach_seq() override { return attach_seq_; }
  int32_t PDX_CALL last_event() override { return 0; }
  uint32_t PDX_CALL setting() override { return 0; }
  void PDX_CALL set_setting(uint32_t) override {}
  // ProbeB has no timed event, so a caller has to expect null here.
  EventRecord* PDX_CALL event_record() override { return nullptr; }
  uint32_t PDX_CALL fired() override { return 0; }
  uint32_t PDX_CALL last_port() override { return 0; }
  uint32_t PDX_CALL last_width() override { return 0; }
  void PDX_CALL arm() override {}
  // Takes its numbers from the same counter as Probe but sets up no event or port range.
  bool PDX_CALL on_event(int32_t code) override {
    if (code == EVENT_POWER_ON) power_on_seq_ = ++sequence;
    if (code == EVENT_ATTACH) attach_seq_ = ++sequence;
    return code == EVENT_POWER_ON || code == EVENT_ATTACH;
  }

 private:
  uint32_t power_on_seq_ = 0, attach_seq_ = 0;
};

// The build can define PROBE_MASK to give Probe another mask; ProbeB's is fixed. The host side
// keeps pointers to these records, so they live at file scope.
ClassRecord probe_class = {PROBE_ID, PROBE_MASK, 1, &Probe::create, nullptr};
ClassRecord probe_b_class = {PROBE_B_ID, 0xFFFF, 1, &ProbeB::create, nullptr};

}  // namespace

void addon_push_classes() {
  // The order of these two calls is the order the second class exists to show; swapping them
  // changes it.
  addon_class_push(&probe_class);
  addon_class_push(&probe_b_class);
}
