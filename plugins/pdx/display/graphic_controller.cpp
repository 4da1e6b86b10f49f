/*
 * Turns port writes, BIOS requests and mode changes into one GdcState, and that state into a table
 * giving the plane address of each display line. Setters mark the table dirty under the memory's
 * lock, and lock_display rebuilds it when the host takes that lock while graphics are shown.
 * Figures and word writes go straight to the graphic memory, while accesses to the memory windows
 * pass through the charger. The bus has to be bound before the handlers are attached, because
 * without it no port, window or display record is set up.
 */
#include "plugins/pdx/display/graphic_controller.h"

#include <cstring>

#include "plugins/pdx/framework/addon_module.h"
#include "plugins/pdx/framework/addon_settings.h"

namespace {

constexpr uint32_t PORT_STATUS = 0xA0;  // read status, write parameter
constexpr uint32_t PORT_DATA = 0xA2;    // read data, write command
constexpr uint32_t PORT_DISPLAY_PAGE = 0xA4;
constexpr uint32_t PORT_ACCESS_PAGE = 0xA6;
constexpr uint32_t PORT_RANGE_LAST = 0xAF;
// Bits 8, 9 and those from 12 up are ignored, but bits 10 and 11 count: 1A0h decodes to A0h, while
// 4A0h stays 4A0h and 9A0h becomes 8A0h, so neither is taken for the status port.
constexpr uint32_t PORT_DECODE_MASK = 0xCFF;
constexpr uint8_t NO_DATA = 0xFF;

constexpr uint8_t CMD_WDAT = 0x20;
constexpr uint8_t CMD_PITCH = 0x47;
constexpr uint8_t CMD_CURS = 0x49;
constexpr uint8_t CMD_CCHAR = 0x4B;
constexpr uint8_t CMD_FIGS = 0x4C;
constexpr uint8_t CMD_GCHRD = 0x68;
constexpr uint8_t CMD_FIGD = 0x6C;
constexpr uint8_t CMD_PRAM = 0x70;
constexpr uint8_t CMD_CURD = 0xE0;
constexpr uint8_t CCHAR_MASK = 0x1F;
constexpr uint16_t PITCH_NORMAL = 40;
constexpr uint16_t PITCH_5MHZ = 80;
constexpr uint32_t LINES_NORMAL = 400;
constexpr uint32_t AREA_START_MASK = 0x3FFFF;
constexpr uint32_t AREA_LENGTH_MASK = 0x3FF;
constexpr uint32_t MODE_BLANK_ODD_LINES = 1u << 2;
constexpr uint32_t PORT_GRCG_MODE = 0x7C;
constexpr uint32_t PORT_GRCG_TILE = 0x7E;
constexpr uint32_t PORT_EGC_FIRST = 0x4A0;
constexpr uint32_t PORT_EGC_LAST = 0x4AF;
constexpr uint32_t PORT_MODE_READ = 0x9A0;
constexpr uint32_t WINDOW_FIRST = 0xA8000;
constexpr uint32_t WINDOW_LAST = 0xBFFFF;
constexpr uint32_t EXTRA_FIRST = 0xE0000;
constexpr uint32_t EXTRA_LAST = 0xE7FFF;
constexpr uint32_t LINEAR_FIRST = 0xF00000;
constexpr uint32_t LINEAR_LAST = 0xFFFFFF;

const ClassDescriptor GRAPHICS_DESCRIPTORS[] = {
    {MT_GRAPHICS, addon_module_info(), "GDC", "gr."},
};

}  // namespace

ClassRecord graphic_controller_class = {MT_GRAPHICS, DISPLAY_CLASS_MASK, 1, &GraphicController::create, nullptr};

GraphicController::GraphicController(MachineTable** table, int32_t index)
    : AddonDevice(table, index, GRAPHICS_DESCRIPTORS, 1) {
  // bus_ is still null here, so this only gives the state and the planes their starting values;
  // ports and windows wait for attach_handlers.
  power_on();
}

GraphicController::~GraphicController() {
  // The record points into this object, so it is emptied before the object goes, but only while
  // this instance still owns it; a record taken over by another instance is left alone.
  if (record_ && record_->owner == this) *record_ = DisplayAreaRecord{};
}

uint32_t GraphicController::video_flags() {
  auto* video = table_get<VideoIface>(MT_VIDEO);
  // Without a video device all flags read as clear, which gives the normal pitch and leaves the
  // line repeat to the program.
  return video ? video->settings_block()->flags : 0;
}

void GraphicController::bind() { bus_ = table_get<SystemBus>(MT_SYSTEM_BUS); }

void GraphicController::power_on() {
  {
    // The guard ends before memory_.clear(), which takes the same non-recursive mutex and would
    // otherwise deadlock. The mode is set here first because controller_reset hands it to the
    // charger.
    TableGuard guard(memory_.lock());
    state_ = GdcState{};
    state_.lines = LINES_NORMAL;
    state_.mode = MODE_RESET;
  }
  memory_.clear();
  charger_.clear();
  bios_.build_quarter_wave();
  controller_reset();
}

// Resets less than power_on does: the mode, line count, parameter RAM, figure parameters and
// drawing position survive, so the next table is built from the areas already programmed.
void GraphicController::controller_reset() {
  uint16_t pitch = default_pitch();
  uint32_t mode;
  {
    TableGuard guard(memory_.lock());
    state_.display_page = state_.access_page = 0;
    state_.cchar = 0;
    state_.line_repeat = 0;
    state_.pitch = pitch;
    state_.command = state_.param_count = 0;
    state_.readback_count = state_.readback_index = 0;
    state_.busy = 0;
    state_.pattern = 0xFFFF;
    state_.table_dirty = 1;
    // Copied under the lock so that the charger can be told after it is released.
    mode = state_.mode;
  }
  charger_.clear();
  charger_.set_access_mode(mode);
}

void GraphicController::set_line_repeat(bool on) {
  uint8_t repeat = line_repeat_for(on ? 1 : 0);
  TableGuard guard(memory_.lock());
  state_.line_repeat = repeat;
  state_.table_dirty = 1;
}

void GraphicController::set_first_area(uint32_t dword) {
  TableGuard guard(memory_.lock());
  std::memcpy(state_.pram, &dword, sizeof dword);
  state_.table_dirty = 1;
}

// The count of lines goes to vsync. too, which then asks for a redraw.
void GraphicController::set_lines(uint32_t lines) {
  {
    TableGuard guard(memory_.lock());
    // Only two line counts exist in the state: 480 is kept and every other request becomes 400.
    state_.lines = lines == GRAPHIC_MAX_LINES ? GRAPHIC_MAX_LINES : LINES_NORMAL;
    state_.table_dirty = 1;
  }
  // The lock is free again by now, so a redraw that comes back through refresh() can take it in
  // mark_table.
  if (auto* vsync = table_get<VSyncIface>(MT_VSYNC)) {
    vsync->lines()->limit = state_.lines;
    vsync->refresh();
  }
}

uint16_t GraphicController::default_pitch() { return video_flags() & VIDEO_GDC_5MHZ ? PITCH_5MHZ : PITCH_NORMAL; }

void GraphicController::set_default_pitch() {
  uint16_t pitch = default_pitch();
  TableGuard guard(memory_.lock());
  state_.pitch = pitch;
  state_.table_dirty = 1;
}

void GraphicController::set_display_page(uint32_t page) {
  TableGuard guard(memory_.lock());
  // The table is not marked, as its addresses do not depend on the page; the host reads the page
  // through its own pointer in the record.
  state_.display_page = page & 1;
}

// Runs in one go the BIOS resets that on_event also offers as three separate events.
uint32_t PDX_CALL GraphicController::bios_reset_handler(void* self) {
  GraphicsBios& bios = static_cast<GraphicController*>(self)->bios_;
  bios.reset_bytes();
  bios.reset_words();
  bios.reset_defaults();
  static_cast<GraphicController*>(self)->line_graphics_.reset_defaults();
  return 0;
}

const uint8_t* GraphicController::font() {
  auto* fonts = table_get<DisplayComponent>(MT_DISPLAY_MODE_A);
  // The component hands the font's address back as an integer; with no such component the result
  // is null and callers must expect that.
  return fonts ? reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(fonts->op_3())) : nullptr;
}

void GraphicController::set_mode(uint32_t mask, bool on) {
  // Only asks vmode. for the change. state_.mode keeps its old value until mode_changed brings the
  // new mode word.
  if (auto* vmode = table_get<VModeIface>(MT_VMODE)) vmode->set_mode(mask, on);
}

uint32_t PDX_CALL GraphicController::memory_read(void* self, uint32_t address, uint32_t width, uint8_t* data) {
  return static_cast<GraphicController*>(self)->charger_.read(address, static_cast<int32_t>(width), data);
}

uint32_t PDX_CALL GraphicController::memory_write(void* self, uint32_t address, uint32_t width, uint8_t* data) {
  return static_cast<GraphicController*>(self)->charger_.write(address, static_cast<int32_t>(width), data);
}

uint32_t PDX_CALL GraphicController::mode_read(void* self, uint32_t port, uint32_t, uint8_t* data) {
  // Only the low 12 bits are compared, so higher address bits do not matter.
  if ((port & 0xFFF) != PORT_MODE_READ) return PORT_NOT_HANDLED;
  *data = static_cast<GraphicController*>(self)->charger_.read_mode_bit();
  return PORT_HANDLED;
}

// Kept apart from attach_handlers because EVENT_MEMORY_MAP has to register this window again by
// itself. It uses the same two handlers as the low windows, and the charger receives the address
// unchanged.
void GraphicController::attach_linear_window() {
  if (!bus_) return;
  MemoryHandler in{&GraphicController::memory_read, this}, out{&GraphicController::memory_write, this};
  bus_->add_memory_read(LINEAR_FIRST, LINEAR_LAST, &in);
  bus_->add_memory_write(LINEAR_FIRST, LINEAR_LAST, &out);
}

uint32_t PDX_CALL GraphicController::reset_handler(void* self) {
  static_cast<GraphicController*>(self)->controller_reset();
  return 0;
}

// The host's display finds the table, the display page and the planes in
// the record, and takes the memory's lock through it.
void GraphicController::publish() {
  if (!bus_) return;
  record_ = bus_->display_area();
  if (!record_) return;
  record_->line_table = memory_.line_table();
  // Line count and display page are published as pointers, so later changes reach the host without
  // publishing again.
  record_->line_count = &state_.lines;
  record_->display_page = &state_.display_page;
  // This pointer stays valid only while the planes vector keeps its storage, so nothing may resize
  // or replace that vector; serialize copies loaded planes into it for this reason.
  record_->memory = memory_.planes().data();
  record_->plane_stride = GRAPHIC_PLANE_STRIDE;
  record_->page_size = GRAPHIC_PAGE_SIZE;
  record_->lock = &GraphicController::lock_display;
  record_->unlock = &GraphicController::unlock_display;
  record_->owner = this;
}

// The host's display holds the lock from here until unlock_display: the
// table it reads is built from one whole state, and no port write changes
// that state meanwhile.
void GraphicController::lock_display(DisplayAreaRecord* record) {
  auto* self = static_cast<GraphicController*>(record->owner);
  self->memory_.lock().lock();
  // While graphics are hidden the dirty mark simply stays set, and the table is built at the first
  // lock after they are shown. build_table is called directly because rebuild_table would lock the
  // mutex a second time.
  if (self->state_.table_dirty && (self->state_.mode & MODE_GRAPHIC_SHOWN)) self->build_table();
}

void GraphicController::unlock_display(DisplayAreaRecord* record) {
  // A std::mutex must be released by the thread that locked it, so the host has to make both calls
  // from one thread.
  static_cast<GraphicController*>(record->owner)->memory_.lock().unlock();
}

void GraphicController::rebuild_table() {
  TableGuard guard(memory_.lock());
  build_table();
}

void GraphicController::build_table() {
  // Clearing the mark at the start loses no change, since the caller's lock keeps setters out
  // until the table is done.
  state_.table_dirty = 0;
  uint32_t* table = memory_.line_table();
  uint32_t lines = state_.lines <= GRAPHIC_MAX_LINES ? state_.lines : GRAPHIC_MAX_LINES;
  uint32_t mode = state_.mode;
  uint32_t step = state_.pitch * (mode & MODE_480_LINES ? 1u : 2u);
  uint32_t y = 0;
  // Each area is four bytes of parameter RAM: a start address in the low 18 bits and a line count
  // from bit 20. For 19000028h the start is 28h, or 40 words, giving byte address 80 outside
  // MODE_LORES, and the count is 190h, or 400 lines. Areas are stacked downwards until the line
  // count is reached.
  for (uint32_t area = 0; area < GDC_AREAS && y < lines; ++area) {
    uint32_t dword;
    std::memcpy(&dword, &state_.pram[area * 4], sizeof dword);
    uint32_t address = (dword & AREA_START_MASK) * (mode & MODE_LORES ? 1u : 2u);
    // Subtracting before the mask and adding after it makes a count of 0 mean 1024 lines, while 1
    // to 1023 stay as they are.
    uint32_t length = (((dword >> 20) - 1) & AREA_LENGTH_MASK) + 1;
    uint32_t repeat = 0;
    for (uint32_t k = 0; k < length && y < lines; ++k, ++y) {
      // A blanked odd line still counts for the repeat and the address step below, so the lines
      // after it keep their places.
      table[y] = (mode & MODE_BLANK_ODD_LINES) && (y & 1) ? GRAPHIC_BLANK_LINE : address;
      // A line repeat of 0 steps the address on every line; 1 shows each address on two lines.
      // With pitch 40 and no MODE_480_LINES the step is 80 bytes, so the lines start at 0, 0, 80,
      // 80 and so on.
      if (++repeat > state_.line_repeat) {
        repeat = 0;
        address += step;
      }
    }
  }
  // Lines not covered by an area, and the entries past the line count up to 512, are blanked so
  // that nothing from an earlier table remains.
  for (; y < GRAPHIC_LINE_TABLE_SIZE; ++y) table[y] = GRAPHIC_BLANK_LINE;
}

void GraphicController::attach_handlers() {
  if (bus_) {
    PortHandler in{&GraphicController::port_read, this}, out{&GraphicController::port_write, this};
    bus_->add_port_read_range(PORT_STATUS, PORT_DATA, 2, &in);
    bus_->set_port_read(PORT_STATUS, &in);
    bus_->set_port_read(PORT_DATA, &in);
    bus_->add_port_write_range(PORT_STATUS, PORT_RANGE_LAST, 1, &out);
    for (uint32_t port : {PORT_STATUS, PORT_DATA, PORT_DISPLAY_PAGE, PORT_ACCESS_PAGE, PORT_GRCG_MODE, PORT_GRCG_TILE})
      bus_->set_port_write(port, &out);
    bus_->add_port_write_range(PORT_GRCG_MODE, PORT_GRCG_TILE, 2, &out);
    bus_->add_port_write_range(PORT_EGC_FIRST, PORT_EGC_LAST, 1, &out);
    bus_->set_port_write(PORT_MODE_READ, &out);
    PortHandler mode_in{&GraphicController::mode_read, this};
    bus_->set_port_read(PORT_MODE_READ, &mode_in);
    MemoryHandler read{&GraphicController::memory_read, this}, write{&GraphicController::memory_write, this};
    bus_->add_memory_read(WINDOW_FIRST, WINDOW_LAST, &read);
    bus_->add_memory_write(WINDOW_FIRST, WINDOW_LAST, &write);
    bus_->add_memory_read(EXTRA_FIRST, EXTRA_LAST, &read);
    bus_->add_memory_write(EXTRA_FIRST, EXTRA_LAST, &write);
    attach_linear_window();
  }
  if (auto* notifier = table_get<ResetNotifier>(MT_RESET)) {
    EventHandler on_reset{&GraphicController::reset_handler, this};
    notifier->add_reset_handler(&on_reset);
  }
  if (auto* hooks = table_get<BiosHooks>(MT_BIOS_HOOKS)) {
    bios_.attach(hooks);
    EventHandler on_bios_reset{&GraphicController::bios_reset_handler, this};
    hooks->add_bios_reset_handler(&on_bios_reset);
  }
  // The BIOS part and the line graphics are attached even where the bus is missing; publish then
  // returns without a record.
  line_graphics_.attach(bus_);
  publish();
}

bool GraphicController::on_event(int32_t code) {
  switch (code) {
    case EVENT_POWER_ON:
      // Binding comes first so that the handlers attached by a later EVENT_ATTACH find the bus.
      bind();
      power_on();
      return true;
    case EVENT_ATTACH:
      attach_handlers();
      return true;
    case EVENT_DEVICE_RESET:
      controller_reset();
      return true;
    case EVENT_DISPLAY_REFRESH:
      mark_table();
      return true;
    case EVENT_MEMORY_MAP:
      attach_linear_window();
      return true;
    case EVENT_MODE_RELOAD:
      // The mode itself has not changed here; the charger is only made to derive its access mode
      // from it again.
      charger_.set_access_mode(state_.mode);
      return true;
    case EVENT_BIOS_RESET_BYTES:
      bios_.reset_bytes();
      return true;
    case EVENT_BIOS_RESET_WORDS:
      bios_.reset_words();
      return true;
    case EVENT_BIOS_WAIT_CLEAR:
      bios_.reset_defaults();
      line_graphics_.reset_defaults();
      return true;
    default:
      return false;
  }
}

void GraphicController::reset() {
  power_on();
}

void GraphicController::attach() {
  bind();
  attach_handlers();
}

void GraphicController::mark_table() {
  TableGuard guard(memory_.lock());
  state_.table_dirty = 1;
}

// A redraw: the table again and every block shown anew.
void GraphicController::refresh() {
  mark_table();
  memory_.mark_all_changed();
}

uint32_t GraphicController::mode_changed(int32_t mode) {
  uint32_t changed;
  {
    TableGuard guard(memory_.lock());
    // The exclusive or leaves just the bits that differ, so telling the same mode twice does no
    // work.
    changed = state_.mode ^ static_cast<uint32_t>(mode);
    state_.mode = static_cast<uint32_t>(mode);
    if (changed & (MODE_GRAPHIC_SHOWN | MODE_LORES_SHOWN)) state_.table_dirty = 1;
  }
  // Done outside the lock, and only if one of the two bits that select the kind of memory access
  // has flipped.
  if (changed & (MODE_EGC | MODE_256_COLOURS)) charger_.set_access_mode(static_cast<uint32_t>(mode));
  return 0;
}

uint8_t GraphicController::read_status() {
  // Commands are carried out as they are written, so the FIFO is reported empty at every read.
  uint8_t status = GDC_STATUS_FIFO_EMPTY;
  if (auto* vsync = table_get<VSyncIface>(MT_VSYNC)) status |= static_cast<uint8_t>(vsync->graphic_status() & 0x60);
  if (state_.readback_index < state_.readback_count) status |= GDC_STATUS_DATA_READY;
  // draw() has finished the figure before it returns. The drawing flag is shown for the next three
  // status reads only, so that a program waiting for it to come and go sees both.
  if (state_.busy > 0) {
    --state_.busy;
    status |= GDC_STATUS_DRAWING;
  }
  return status;
}

uint8_t GraphicController::read_data() {
  // Reading past the prepared bytes gives FFh and leaves the index alone.
  if (state_.readback_index >= state_.readback_count) return NO_DATA;
  return state_.readback[state_.readback_index++];
}

void GraphicController::write_command(uint8_t code) {
  state_.command = code;
  state_.param_count = 0;
  auto* vmode = table_get<VModeIface>(MT_VMODE);
  switch (code) {
    case 0x05:
    case 0x0C:
    case 0x0E:
      if (vmode) vmode->set_mode(MODE_GRAPHIC_ON, false);
      return;
    case 0x0D:
    case 0x0F:
    case 0x6B:
      if (vmode) vmode->set_mode(MODE_GRAPHIC_ON, true);
      return;
    case CMD_FIGS:
      // Parameters the program leaves out after this command therefore count as zero and not as
      // those of the last figure.
      std::memset(state_.figs, 0, sizeof state_.figs);
      return;
    case CMD_GCHRD:
    case CMD_FIGD:
      draw();
      return;
    case CMD_CURD: {
      uint32_t start;
      std::memcpy(&start, state_.pram, sizeof start);
      start &= AREA_START_MASK;
      const uint8_t bytes[GDC_READBACK_SIZE] = {static_cast<uint8_t>(start * 8), static_cast<uint8_t>((start >> 5) & 0x1F),
                                                0, 0, 0};
      std::memcpy(state_.readback, bytes, sizeof bytes);
      state_.readback_count = GDC_READBACK_SIZE;
      state_.readback_index = 0;
      return;
    }
    default:
      // The low two bits of the command choose how dots and words are combined with the planes,
      // and stay in force for later figures too.
      if ((code & 0xFC) == CMD_WDAT) state_.draw_mode = code & 3;
      return;
  }
}

// "Force graph mode" sets the line repeat from its 200-line choice.
uint8_t GraphicController::line_repeat_for(uint8_t value) {
  uint32_t flags = video_flags();
  // When forced, 200 lines gives a repeat of 1, each address on two lines, and otherwise 0; the
  // program's own value is dropped.
  if (flags & VIDEO_FORCE_GRAPH) return flags & VIDEO_200_LINES ? 1 : 0;
  return value;
}

void GraphicController::write_parameter(uint8_t value) {
  uint8_t code = state_.command;
  uint8_t index = state_.param_count;
  // The count stops at 255 and does not wrap, so a long run of parameters is never taken for a new
  // first one.
  if (state_.param_count < 0xFF) ++state_.param_count;
  if ((code & 0xFC) == CMD_WDAT) {
    if (index == 0) state_.wdat = value;
    if (index == 1) {
      // The low byte comes first: 34h then 12h makes 1234h, and the second byte starts the write.
      state_.wdat = static_cast<uint16_t>((state_.wdat & 0xFF) | value << 8);
      write_words();
    }
    return;
  }
  if ((code & 0xF0) == CMD_PRAM) {
    // The command's low four bits give the first address: 78h starts at byte 8, where draw() finds
    // the pattern. Bytes past the 16th are dropped.
    uint32_t at = (code & 0x0F) + index;
    if (at >= GDC_PRAM_SIZE) return;
    TableGuard guard(memory_.lock());
    // An unchanged byte asks for no new table, which spares a rebuild when a program repeats its
    // settings.
    if (state_.pram[at] == value) return;
    state_.pram[at] = value;
    state_.table_dirty = 1;
    return;
  }
  switch (code) {
    case CMD_PITCH: {
      if (index != 0) return;
      TableGuard guard(memory_.lock());
      if (value == state_.pitch) return;
      state_.pitch = value;
      state_.table_dirty = 1;
      return;
    }
    case CMD_CURS:
      if (index >= 3) return;
      state_.curs[index] = value;
      if (index == 2) {
        uint32_t word = (state_.curs[2] & 3u) << 16 | state_.curs[1] << 8 | state_.curs[0];
        // The position counts dots and changes only with the third byte. Bytes 28h, 00h, 50h give
        // word 40 and dot 5, so 40 * 16 + 5 = 645.
        state_.position = (word * 16 + (state_.curs[2] >> 4)) & GDC_POSITION_MASK;
      }
      return;
    case CMD_CCHAR: {
      uint8_t cchar = value & CCHAR_MASK;
      if (index != 0 || cchar == state_.cchar) return;
      uint8_t repeat = line_repeat_for(cchar);
      TableGuard guard(memory_.lock());
      state_.cchar = cchar;
      state_.line_repeat = repeat;
      state_.table_dirty = 1;
      return;
    }
    case CMD_FIGS:
      if (index < sizeof state_.figs) state_.figs[index] = value;
      return;
    default:
      return;
  }
}

// Called back by gdc_draw for one dot at a time. The page comes from the access page, not the
// display page, so a program can draw on the hidden page.
void GraphicController::plot(uint32_t position) {
  GdcDot dot = gdc_dot(position);
  uint32_t offset = state_.access_page * GRAPHIC_PAGE_SIZE + dot.byte;
  uint8_t byte = memory_.read_plane(dot.plane, offset);
  switch (state_.draw_mode) {
    case GDC_COMPLEMENT:
      byte ^= dot.mask;
      break;
    case GDC_RESET:
      byte &= static_cast<uint8_t>(~dot.mask);
      break;
    // GDC_SET and the remaining draw mode both set the dot here; in write_words that remaining
    // mode replaces the whole byte.
    default:
      byte |= dot.mask;
      break;
  }
  memory_.write_plane(dot.plane, offset, byte);
}

void GraphicController::draw() {
  state_.pattern = static_cast<uint16_t>(state_.pram[8] | state_.pram[9] << 8);
  state_.busy = GDC_BUSY_READS;
  GdcFigure figure;
  std::memcpy(figure.p, state_.figs, sizeof figure.p);
  // The returned position becomes the start of the next figure, which can thus go on without a new
  // CURS.
  state_.position = gdc_draw(figure, state_.position, state_.pattern, &state_.pram[8], this);
}

// WDAT: the word DC times at the word position, moving in DIR.
void GraphicController::write_words() {
  GdcFigure figure;
  std::memcpy(figure.p, state_.figs, sizeof figure.p);
  int32_t step = gdc_word_step(figure.dir());
  for (uint32_t i = figure.dc(); i > 0; --i) {
    // Clearing the low four bits puts the write on a word boundary whatever dot CURS named.
    GdcDot dot = gdc_dot(state_.position & ~15u);
    for (uint32_t half = 0; half < 2; ++half) {
      // The low byte goes to the first address and the high byte to the next. The mask wraps
      // within 32 KB, so a word at a page's end does not spill into the other page.
      uint32_t offset = state_.access_page * GRAPHIC_PAGE_SIZE + ((dot.byte + half) & 0x7FFF);
      uint8_t data = static_cast<uint8_t>(state_.wdat >> (8 * half));
      uint8_t byte = memory_.read_plane(dot.plane, offset);
      switch (state_.draw_mode) {
        case GDC_COMPLEMENT: byte ^= data; break;
        case GDC_RESET: byte &= static_cast<uint8_t>(~data); break;
        case GDC_SET: byte |= data; break;
        default: byte = data; break;
      }
      memory_.write_plane(dot.plane, offset, byte);
    }
    // A negative step becomes a large unsigned number, and the addition wraps round to the right
    // lower position.
    state_.position = (state_.position + static_cast<uint32_t>(step)) & GDC_POSITION_MASK;
  }
}

uint32_t PDX_CALL GraphicController::port_read(void* self, uint32_t port, uint32_t, uint8_t* data) {
  auto* gdc = static_cast<GraphicController*>(self);
  switch (port & PORT_DECODE_MASK) {
    case PORT_STATUS:
      *data = gdc->read_status();
      return PORT_HANDLED;
    case PORT_DATA:
      *data = gdc->read_data();
      return PORT_HANDLED;
    default:
      return PORT_NOT_HANDLED;
  }
}

uint32_t PDX_CALL GraphicController::port_write(void* self, uint32_t port, uint32_t, uint8_t* data) {
  auto* gdc = static_cast<GraphicController*>(self);
  // The charger is offered each write first, before the port is decoded; the GRCG, EGC and 9A0h
  // ports have no case below, so a write there that it declines is reported as not handled.
  if (gdc->charger_.write_port(port, *data)) return PORT_HANDLED;
  switch (port & PORT_DECODE_MASK) {
    case PORT_STATUS:
      gdc->write_parameter(*data);
      return PORT_HANDLED;
    case PORT_DATA:
      gdc->write_command(*data);
      return PORT_HANDLED;
    case PORT_DISPLAY_PAGE:
      gdc->set_display_page(*data);
      return PORT_HANDLED;
    case PORT_ACCESS_PAGE:
      // No lock is needed for the display's sake, as neither the table nor the record uses the
      // access page.
      gdc->state_.access_page = *data & 1;
      return PORT_HANDLED;
    default:
      return PORT_NOT_HANDLED;
  }
}

// A stream's counters and indexes are kept in their ranges, and the host
// shows the loaded planes whole. Under the table's lock.
void GraphicController::mask_loaded_state() {
  // 16 lies past the last parameter any command here uses, so a finished command stays finished
  // after the cut.
  state_.param_count = static_cast<uint8_t>(state_.param_count > 16 ? 16 : state_.param_count);
  state_.draw_mode &= 3;
  state_.cchar &= CCHAR_MASK;
  state_.line_repeat &= CCHAR_MASK;
  if (state_.readback_count > GDC_READBACK_SIZE) state_.readback_count = GDC_READBACK_SIZE;
  // This has to follow the cut of the count above; together they keep read_data inside the five
  // readback bytes.
  if (state_.readback_index > state_.readback_count) state_.readback_index = state_.readback_count;
  if (state_.busy > GDC_BUSY_READS) state_.busy = GDC_BUSY_READS;
  state_.access_page &= 1;
  state_.display_page &= 1;
  state_.position &= GDC_POSITION_MASK;
  if (state_.lines != GRAPHIC_MAX_LINES) state_.lines = LINES_NORMAL;
  state_.table_dirty = 1;
}

bool GraphicController::serialize(HostStream* stream) {
  if (stream->is_saving()) {
    // Recent 256-colour pixels may exist only in the packed copy, and only the planes are saved.
    // This runs before the guard because it takes the same lock block by block.
    memory_.update_planar();
    GraphicsSavedState saved;
    {
      TableGuard guard(memory_.lock());
      // The structs are written as one raw block, so a changed field in GdcState or ChargerState
      // changes the stream format.
      saved = GraphicsSavedState{state_, charger_.state()};
    }
    return addon_state_block(stream, &saved, sizeof saved) &&
           addon_state_block(stream, memory_.planes().data(), GRAPHIC_MEMORY_SIZE);
  }
  GraphicsSavedState loaded;
  if (!addon_state_block(stream, &loaded, sizeof loaded)) return false;
  // Both blocks are read in full before anything is changed, so a stream that ends early leaves
  // the running state as it was.
  std::vector<uint8_t> planes(GRAPHIC_MEMORY_SIZE);
  if (!addon_state_block(stream, planes.data(), GRAPHIC_MEMORY_SIZE)) return false;
  // The access mode follows from the mode word, which is also kept, so the stream's value must not
  // replace it.
  uint8_t access_mode = charger_.state().access_mode;
  charger_.state() = loaded.charger;
  charger_.state().access_mode = access_mode;
  charger_.mask_loaded();
  {
    TableGuard guard(memory_.lock());
    uint32_t mode = state_.mode;
    state_ = loaded.controller;
    state_.mode = mode;  // the mode word is vmode.0's, told again after a load
    mask_loaded_state();
    std::memcpy(memory_.planes().data(), planes.data(), GRAPHIC_MEMORY_SIZE);
  }
  // Called after the guard has ended, since it takes the lock itself.
  memory_.mark_all_stale();
  return true;
}
