#include "devices/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/emu_loop.h"
#include "app/notices.h"
#include "app/settings.h"
#include "devices/mouse.h"
#include "devices/pad.h"
#include "machine/io_bus.h"
#include "machine/settings.h"
#include "machine/system_ports.h"
#include "platform/gui.h"
#include "platform/host.h"
#include "platform/input.h"
#include "support/headless_log.h"
#include "support/interface_language.h"
#include "support/keyboard_on_ports.h"
#include "support/temp_folder.h"
#include "support/temp_state_file.h"
#include "video/capture.h"

namespace keyboard_test {
namespace {

constexpr uint32_t DATA = KEYBOARD_DATA_PORT, STATUS = KEYBOARD_STATUS_PORT, IRQ = 0x604, PAD1 = 0x4D0;
using Bytes = std::vector<uint32_t>;

LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

class KeyboardTest : public testing::Test {
 protected:
  void SetUp() override {
    cfg_set_defaults();
    app_folder = folder_.with_slash();
    host_use_virtual_clock(100000);
    // A map where each key types its own code, and the alternate half 0x40 more.
    std::string map(KBD_KEYMAP_SIZE, '\0');
    for (int c = 1; c < 0x60; ++c) {
      map[c] = static_cast<char>(c);
      map[256 + c] = static_cast<char>(c + 0x40);
    }
    map[0x1D] = 0x52;  // left Ctrl is the guest's CTRL
    map[0x2A] = 0x53;  // left Shift its SHIFT
    map[0x3A] = 0x55;  // Caps Lock
    map[0x70] = 0x56;  // kana
    map[0x94] = 0x59;  // kanji
    std::string thumb_map = map;
    thumb_map[0x7B] = 0x67;  // no-convert: the left thumb
    thumb_map[0x79] = 0x68;  // convert: the right thumb
    write_file(folder_ / KBD_KEYMAP_THUMB_FILE, thumb_map);
    // Only the system keys a test sets are system keys.
    for (uint8_t& key : settings.SystemKey) key = 0;
    // Restoring the defaults keeps the F1-F4 substitution: cleared here too.
    for (PadPortSettings& port : settings.pad_port) {
      port.Device = 0;
      port.KeySubstitution = 0;
    }
    keyboard_.emplace(folder_, map);
    io_map_apply_lists(SYS_PORT_READS, SYS_PORT_WRITES);
    pad_apply_autofire();  // the settings' auto fire (none), whatever a pad test set up
    pad_reset();
  }
  void TearDown() override {
    keyboard_.reset();
    host_use_real_clock();
  }

  // Host key events, then one keyboard poll.
  static void keys(std::initializer_list<std::pair<uint8_t, bool>> events) {
    for (auto [code, down] : events) input_host_key(code, down, false);
    kbd_poll();
  }
  static void press(uint8_t code) { keys({{code, true}}); }
  static void release(uint8_t code) { keys({{code, false}}); }
  static void tick(int ms) {
    for (int i = 0; i < ms; ++i) kbd_tick();
  }

  TempFolder folder_;
  std::optional<KeyboardOnPorts> keyboard_;
};

TEST_F(KeyboardTest, ResetCommandRepliesWhenInterruptsAreOff) {
  io_out(STATUS, 1, 0xA1);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xB0, 0x7F}));
  io_out(IRQ, 1, 1);
  io_out(DATA, 1, 0xA1);
  EXPECT_EQ(keyboard_bytes(), Bytes{});
}

TEST_F(KeyboardTest, KeysSendPairsWithTheModifierBits) {
  keyboard_reset_by_guest();
  keys({{0x1D, true}, {0x1E, true}, {0x1E, false}, {0x2A, true}, {0x1F, true}, {0x1D, false}, {0x2A, false}});
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA8, 0x52, 0xA8, 0x1E, 0xB8, 0x1E, 0xAC, 0x53, 0xAC, 0x1F, 0xB4, 0x52, 0xB0, 0x53}));
  // Unmapped keys send nothing.
  keys({{0x99, true}, {0x99, false}});
  EXPECT_EQ(keyboard_bytes(), Bytes{});
}

TEST_F(KeyboardTest, DeliveryRaisesTheInterruptOnTheTick) {
  keyboard_reset_by_guest();
  io_out(IRQ, 1, 1);
  press(0x1E);
  EXPECT_EQ(io_in(STATUS, 1) & 1, 1u);  // the status read itself takes the first byte
  EXPECT_EQ(io_in(IRQ, 1), 0u);
  EXPECT_EQ(io_in(DATA, 1), 0xA0u);
  tick(1);
  EXPECT_EQ(io_in(IRQ, 1), 1u);
  EXPECT_EQ(io_in(IRQ, 1), 0u);  // read clears it
  EXPECT_EQ(io_in(DATA, 1), 0x1Eu);
}

TEST_F(KeyboardTest, AHeldKeyRepeatsAfterTheDelayThenAtTheInterval) {
  keyboard_reset_by_guest();
  press(0x1E);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA0, 0x1E}));
  tick(399);
  EXPECT_EQ(keyboard_bytes(), Bytes{});
  tick(1);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xF0, 0x1E}));
  tick(29);
  EXPECT_EQ(keyboard_bytes(), Bytes{});
  tick(1);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xF0, 0x1E}));
  release(0x1E);
  tick(500);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xB0, 0x1E}));
}

TEST_F(KeyboardTest, TwoHundredWaitingBytesPushUnreadOnesOut) {
  keyboard_reset_by_guest();
  // 101 pairs: the first tick takes a byte; then the controller pushes on
  // while 200 or more wait, dropping what the guest did not read.
  for (int i = 0; i < 101; ++i) {
    input_host_key(0x1E, (i & 1) == 0, false);
    if (i % 50 == 49) kbd_poll();
  }
  kbd_poll();
  tick(4);
  Bytes bytes = keyboard_bytes();
  EXPECT_EQ(bytes.size(), 200u);
  EXPECT_EQ(bytes.front(), 0xB0u);  // the third byte: the first pair is gone
  EXPECT_EQ(bytes[1], 0x1Eu);
}

TEST_F(KeyboardTest, APairThatDoesNotFitIsDroppedWhole) {
  keyboard_reset_by_guest();
  for (int i = 0; i < 130; ++i) {
    input_host_key(0x1E, (i & 1) == 0, false);
    if (i % 60 == 59) kbd_poll();
  }
  kbd_poll();
  Bytes bytes = keyboard_bytes();
  ASSERT_EQ(bytes.size(), 254u);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    EXPECT_EQ(bytes[i] & 0xEF, 0xA0u) << i;
    EXPECT_EQ(bytes[i + 1], 0x1Eu) << i;
  }
}

TEST_F(KeyboardTest, AResetStringIsTypedOnlyWhenArmedRecently) {
  struct Case {
    uint32_t armed_before_ms;
    Bytes expected;
  };
  const Case cases[] = {
      {1400, {0xB0, 0x7F, 0xA0, 0x2C, 0xB0, 0x2C, 0xA0, 0x20, 0xB0, 0x20}},
      {2000, {0xB0, 0x7F}},
  };
  for (const Case& c : cases) {
    kbd_type_reset_keys(2);  // CD
    host_advance_clock(c.armed_before_ms);
    io_out(STATUS, 1, 0xA1);
    EXPECT_EQ(keyboard_bytes(), c.expected) << c.armed_before_ms;
    // Consumed either way.
    io_out(STATUS, 1, 0xA1);
    EXPECT_EQ(keyboard_bytes(), (Bytes{0xB0, 0x7F})) << c.armed_before_ms;
  }
}

TEST_F(KeyboardTest, TheResetCommandSendsHeldKeysAgain) {
  keyboard_reset_by_guest();
  press(0x1E);
  keyboard_bytes();
  io_out(STATUS, 1, 0xA1);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xB0, 0x7F, 0xA0, 0x1E}));
}

TEST_F(KeyboardTest, TheAlternateTableServesTheFirstKeyUntilItsRelease) {
  settings.SystemKey[26] = 0x9D;  // right Ctrl holds the alternate table
  keyboard_reset_by_guest();
  keys({{0x9D, true}, {0x1E, true}, {0x1F, true}, {0x1E, false}, {0x1F, false}, {0x1F, true}, {0x9D, false},
        {0x1F, false}, {0x20, true}});
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA0, 0x5E, 0xA0, 0x1F, 0xB0, 0x5E, 0xB0, 0x1F, 0xA0, 0x5F, 0xB0, 0x5F, 0xA0, 0x20}));
}

TEST_F(KeyboardTest, ToggleKeysSendAWholeStrokeOnTheirPress) {
  keyboard_reset_by_guest();
  const std::pair<uint8_t, uint32_t> toggles[] = {{0x3A, 0x55}, {0x70, 0x56}, {0x94, 0x59}};
  for (auto [dik, code] : toggles) {
    press(dik);
    EXPECT_EQ(keyboard_bytes(), (Bytes{0xA0, code, 0xB0, code})) << int(dik);
    release(dik);
    EXPECT_EQ(keyboard_bytes(), Bytes{}) << int(dik);
  }
}

TEST_F(KeyboardTest, ThumbShiftTiming) {
  settings.KeyboardType = 1;
  settings.NicolaLatency = 3;
  settings.NicolaInterval = 2;
  struct Step {
    std::vector<std::pair<uint8_t, bool>> events;  // then one poll
    Bytes expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const uint8_t A = 0x1E, LEFT = 0x7B, RIGHT = 0x79;
  const Case cases[] = {
      {"character then thumb", {{{{A, true}}, {}}, {{{LEFT, true}}, {0x82, 0x1E}}, {{{A, false}, {LEFT, false}}, {0x90, 0x1E}}}},
      {"thumb then character", {{{{RIGHT, true}}, {}}, {{{A, true}}, {0x81, 0x1E}}, {{{RIGHT, false}}, {}}, {{}, {}}, {{}, {}}}},
      {"latency expiry", {{{{A, true}}, {}}, {{}, {}}, {{}, {0x80, 0x1E}}, {{{A, false}}, {0x90, 0x1E}}}},
      {"character released before expiry", {{{{A, true}, {A, false}}, {}}, {{}, {}}, {{}, {0x80, 0x1E, 0x90, 0x1E}}}},
      {"lone left thumb", {{{{LEFT, true}, {LEFT, false}}, {}}, {{}, {0x80, 0x57, 0x90, 0x57}}}},
      {"right thumb held past its wait", {{{{RIGHT, true}}, {}}, {{}, {}}, {{}, {}}, {{}, {}}, {{{RIGHT, false}}, {0x80, 0x58, 0x90, 0x58}}}},
      {"both thumbs within one wait: the second shifts, the first goes alone",
       {{{{LEFT, true}, {RIGHT, true}}, {}}, {{{A, true}}, {0x81, 0x1E}}, {{{LEFT, false}}, {0x80, 0x57, 0x90, 0x57}}}},
      {"a plain key sends the pending one first", {{{{A, true}, {0x3B, true}}, {0x80, 0x1E, 0x80, 0x3B}}}},
  };
  for (const Case& c : cases) {
    kbd_reset();
    io_out(STATUS, 1, 0xA1);
    io_out(STATUS, 1, 0xA4);
    EXPECT_EQ(kbd_poll_interval, 20) << c.name;
    keyboard_bytes();
    int n = 0;
    for (const Step& step : c.steps) {
      for (auto [code, down] : step.events) input_host_key(code, down, false);
      kbd_poll();
      EXPECT_EQ(keyboard_bytes(), step.expected) << c.name << " step " << n;
      ++n;
    }
    io_out(STATUS, 1, 0xA5);
    EXPECT_EQ(kbd_poll_interval, 50) << c.name;
  }
}

TEST_F(KeyboardTest, PadKeysDriveThePadByteWithTheOppositeDirectionRule) {
  settings.pad_port[0].Device = 2;
  settings.SystemKey[2] = 0xC8;  // up
  settings.SystemKey[3] = 0xD0;  // down
  settings.SystemKey[8] = 0x2C;  // A
  keyboard_reset_by_guest();
  struct Step {
    uint8_t code;
    bool down;
    uint32_t pad;
  };
  const Step steps[] = {
      {0xC8, true, 0x3E},   // up
      {0xD0, true, 0x3D},   // down lets go of up
      {0xD0, false, 0x3E},  // up is still held
      {0x2C, true, 0x3E},   // A is masked while TRIG-A is 0
      {0xC8, false, 0x3F},
  };
  for (const Step& s : steps) {
    keys({{s.code, s.down}});
    EXPECT_EQ(io_in(PAD1, 1), s.pad) << int(s.code) << " " << s.down;
  }
  EXPECT_EQ(keyboard_bytes(), Bytes{});  // pad keys type nothing
  io_out(0x4D6, 1, 0x00);       // TRIG outputs high: the buttons read
  keys({{0x2C, true}});
  EXPECT_EQ(io_in(PAD1, 1), 0x2Fu);
  // Without a keyboard pad on the port the same keys type.
  settings.pad_port[0].Device = 0;
  keys({{0x2C, false}, {0xC8, true}});
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xB0, 0x2C}));  // up (0xC8) is unmapped
}

TEST_F(KeyboardTest, FunctionKeysStandForSelectAndRun) {
  settings.pad_port[0].Device = 2;
  settings.pad_port[0].KeySubstitution = 1;
  keyboard_reset_by_guest();
  keys({{0x3B, true}});
  EXPECT_EQ(io_in(PAD1, 1), 0x3Cu);
  keys({{0x3B, false}, {0x3C, true}});
  EXPECT_EQ(io_in(PAD1, 1), 0x33u);
  keys({{0x3C, false}, {0x3D, true}});  // F3 belongs to port 2, which substitutes nothing
  EXPECT_EQ(io_in(PAD1, 1), 0x3Fu);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA0, 0x3D}));
}

TEST_F(KeyboardTest, SystemKeysActOnRelease) {
  gui_register_class(WindowClass{"KbdTest", quiet_proc, 0, 0, 0});
  app_main_window = gui_create_window("KbdTest", "", 0, 0, 0, 10, 10, 0);
  settings.SystemKey[0] = 0x58;
  settings.SystemKey[1] = 0x57;
  settings.SystemKey[27] = 0x46;
  settings.SystemKey[28] = 0x45;
  video_capture_base = folder_.file("shot");
  video_capture_counter = 0;
  mouse_capture_request = 0;
  keyboard_reset_by_guest();
  auto commands = [] {
    std::vector<WParam> ids;
    GuiMessage m;
    while (gui_peek_message(&m, true)) {
      if (m.message == WM_COMMAND) ids.push_back(m.wparam);
    }
    return ids;
  };
  commands();

  press(0x58);
  press(0x57);
  press(0x46);
  settings.FullSpeed = 0;
  press(0x45);
  EXPECT_EQ(mouse_capture_request, 0);
  EXPECT_EQ(commands(), std::vector<WParam>{});
  EXPECT_EQ(video_capture_counter, 0);
  EXPECT_EQ(settings.FullSpeed, 0);

  release(0x58);
  EXPECT_EQ(mouse_capture_request, 1);
  release(0x57);
  EXPECT_EQ(commands(), std::vector<WParam>{40012});
  release(0x46);
  EXPECT_EQ(video_capture_counter, 1);
  release(0x45);
  EXPECT_EQ(settings.FullSpeed, -1);
  EXPECT_EQ(commands(), std::vector<WParam>{40016});
  struct Case {
    int32_t speed_mode;
    std::vector<WParam> posted;
  };
  const Case cases[] = {{0, {40014}}, {1, {40015}}, {2, {}}};
  for (const Case& c : cases) {
    settings.FullSpeed = 2;
    emu_speed_mode = c.speed_mode;
    keys({{0x45, true}, {0x45, false}});
    EXPECT_EQ(commands(), c.posted) << c.speed_mode;
  }
  EXPECT_EQ(keyboard_bytes(), Bytes{});
  gui_destroy_window(app_main_window);
  app_main_window = 0;
  emu_speed_mode = 0;
}

TEST_F(KeyboardTest, ChunkRoundTripAndLayout) {
  keyboard_reset_by_guest();
  io_out(IRQ, 1, 1);
  io_out(DATA, 1, 0xAB);
  press(0x1E);
  std::vector<uint8_t> saved = saved_record(kbd_save_state, KBD_STATE_SIZE);
  ASSERT_EQ(saved.size(), KBD_STATE_SIZE);
  EXPECT_EQ(le32(saved, 4), 0xABu);    // last command
  EXPECT_EQ(le32(saved, 8), 0x1Eu);    // repeat key
  EXPECT_EQ(saved[12], 0xA0);          // prefix
  EXPECT_EQ(saved[17], 1);             // interrupt enable
  EXPECT_EQ(le32(saved, 24), 0xABu);   // data latch
  EXPECT_EQ(le32(saved, 32), 300u);    // repeat delay
  EXPECT_EQ(le32(saved, 40), 2u);      // queue length
  EXPECT_EQ(saved[45], 0xA0);          // queue byte 1
  TempStateFile file;
  ASSERT_EQ(file.write_chunk("KEYBOARD", saved), STATE_OK);
  kbd_reset();
  ASSERT_EQ(file.load(kbd_load_state), STATE_OK);
  EXPECT_EQ(saved_record(kbd_save_state, KBD_STATE_SIZE), saved);
}

TEST_F(KeyboardTest, ACraftedChunkCannotReachOutside) {
  keyboard_reset_by_guest();
  std::vector<uint8_t> chunk(KBD_STATE_SIZE, 0x7E);
  put_le32(chunk, 0, 1);      // repeat counter: due at the next tick
  put_le32(chunk, 8, 999);    // repeat key
  put_le32(chunk, 28, 0);     // status
  put_le32(chunk, 40, 300);   // queue length
  put_le32(chunk, 304, 999);  // alternate key
  TempStateFile file;
  ASSERT_EQ(file.load_chunk("KEYBOARD", chunk, 0, kbd_load_state), STATE_OK);
  EXPECT_EQ(le32(saved_record(kbd_save_state, KBD_STATE_SIZE), 40), 255u);
  tick(50);
  std::vector<uint8_t> saved = saved_record(kbd_save_state, KBD_STATE_SIZE);
  EXPECT_EQ(le32(saved, 8), 0u);
  EXPECT_LE(le32(saved, 40), 255u);
  EXPECT_EQ(le32(saved, 304), 0u);
  EXPECT_LE(keyboard_bytes().size(), 256u);
}

TEST_F(KeyboardTest, KeyMapsLoadWhatTheyHoldAndSaveWhole) {
  write_file(folder_ / "key.def", std::string("\x01\x02\x03", 3));
  std::filesystem::remove(folder_ / "key_o.def");
  kbd_load_keymaps();
  EXPECT_EQ(kbd_keymap[2], 3);
  EXPECT_EQ(kbd_keymap[3], 0);
  EXPECT_EQ(kbd_keymap[0x1E], 0);
  EXPECT_EQ(kbd_keymap_thumb[0x1E], 0);
  kbd_keymap[511] = 0x77;
  kbd_save_keymaps();
  std::string saved = read_file(folder_ / "key.def");
  ASSERT_EQ(saved.size(), 512u);
  EXPECT_EQ(saved.substr(0, 4), std::string("\x01\x02\x03\x00", 4));
  EXPECT_EQ(saved[511], 0x77);
  EXPECT_EQ(read_file(folder_ / "key_o.def").size(), 512u);
  EXPECT_FALSE(std::filesystem::exists(folder_ / "key.def.tmp"));
}

// The first start puts the default maps where the folder has none, and
// keeps a map that is there: the files and the maps in memory alike.
TEST_F(KeyboardTest, TheFirstStartGivesAFolderWithoutMapsTheDefaultOnes) {
  struct Case {
    const char* kept;  // the map file already there; nullptr: none
  };
  const std::string mine(512, '\x07');
  for (const Case& c : {Case{nullptr}, Case{"key.def"}, Case{"key_o.def"}}) {
    std::filesystem::remove(folder_ / "key.def");
    std::filesystem::remove(folder_ / "key_o.def");
    if (c.kept) write_file(folder_ / c.kept, mine);
    kbd_load_keymaps();
    kbd_install_default_keymaps();
    std::string jis = read_file(folder_ / "key.def"), thumb = read_file(folder_ / "key_o.def");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kbd_keymap), 512), jis);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kbd_keymap_thumb), 512), thumb);
    std::string kept_name = c.kept ? c.kept : "";
    for (const auto& [name, map] : {std::pair{"key.def", jis}, std::pair{"key_o.def", thumb}}) {
      ASSERT_EQ(map.size(), 512u) << name;
      if (kept_name == name) {
        EXPECT_EQ(map, mine) << name;
        continue;
      }
      // A, Enter, both Shifts, the yen and ro keys, and nothing for the
      // extension key's half.
      EXPECT_EQ(map[0x1E], 0x1E) << name;
      EXPECT_EQ(map[0x1C], 0x1D) << name;
      EXPECT_EQ(map[0x2A], 0x53) << name;
      EXPECT_EQ(map[0x36], 0x53) << name;
      EXPECT_EQ(map[0x7D], 0x0E) << name;
      EXPECT_EQ(map[0x73], 0x34) << name;
      EXPECT_EQ(map.substr(256), std::string(256, '\0')) << name;
      // No convert and convert: the thumbs of the thumb-shift keyboard.
      bool thumbs = std::string(name) == "key_o.def";
      EXPECT_EQ(map[0x7B], thumbs ? 0x67 : 0x57) << name;
      EXPECT_EQ(map[0x79], thumbs ? 0x68 : 0x58) << name;
    }
  }
}

// A map that cannot be written is told in a box that names it and why,
// once a run; a file that holds its map already is left as it is.
TEST_F(KeyboardTest, AMapThatCannotBeSavedIsToldOnceAndOneSavedAlreadyIsLeft) {
  app_notices_reset_for_test();
  InterfaceLanguage english(1);
  HeadlessLog log;
  std::string thumb = file_identity(folder_ / "key_o.def");
  std::filesystem::remove(folder_ / "key.def");
  std::filesystem::create_directory(folder_ / "key.def");  // nothing can replace a folder
  kbd_save_keymaps();
  kbd_save_keymaps();
  app_show_notices();
  log.stop();
  EXPECT_EQ(log.lines("box"), std::vector<std::string>{"RYT window\tThe key map could not be saved.\\n" +
                                                      folder_.file("key.def") + "\\nA folder has that name."});
  EXPECT_EQ(file_identity(folder_ / "key_o.def"), thumb);
  kbd_keymap_thumb[9] ^= 1;
  kbd_save_keymaps();
  EXPECT_NE(file_identity(folder_ / "key_o.def"), thumb);
  app_notices_reset_for_test();
}

// The maps go through a new file of a unique name: a user's key.def.tmp,
// and a link of that name to a file elsewhere, keep what they hold.
TEST_F(KeyboardTest, SavingTheMapsLeavesAFileNamedLikeTheOldTemporaryAlone) {
  TempFolder elsewhere;
  write_file(elsewhere / "victim", "precious");
  write_file(folder_ / "key.def.tmp", "mine");
  std::filesystem::create_symlink(elsewhere / "victim", folder_ / "key_o.def.tmp");
  kbd_keymap[5] = 0x42;
  kbd_save_keymaps();
  EXPECT_EQ(read_file(folder_ / "key.def.tmp"), "mine");
  EXPECT_EQ(read_file(elsewhere / "victim"), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "key_o.def.tmp"));
  EXPECT_EQ(read_file(folder_ / "key.def")[5], 0x42);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"key.def", "key.def.tmp", "key_o.def", "key_o.def.tmp"}));
}

TEST_F(KeyboardTest, AQueuedKeyPairWaitsForAnIdleKeyboard) {
  keyboard_reset_by_guest();
  press(0x1E);
  kbd_queue_key_pair(0x50);
  tick(1);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA0, 0x1E}));  // a key repeats: the pair is dropped
  release(0x1E);
  keyboard_bytes();
  kbd_queue_key_pair(0x4D);
  tick(1);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA0, 0x4D, 0xB0, 0x4D}));
}

TEST_F(KeyboardTest, WhilePausedOnlyCaptureAndFullScreenAct) {
  settings.SystemKey[0] = 0x58;
  settings.SystemKey[28] = 0x45;
  settings.FullSpeed = 0;
  mouse_capture_request = 0;
  keyboard_reset_by_guest();
  for (auto code : {0x58, 0x45, 0x1E}) {
    input_host_key(static_cast<uint8_t>(code), true, false);
    input_host_key(static_cast<uint8_t>(code), false, false);
  }
  kbd_poll_system_keys();
  EXPECT_EQ(mouse_capture_request, 1);
  EXPECT_EQ(settings.FullSpeed, 0);
  tick(2);
  EXPECT_EQ(keyboard_bytes(), Bytes{});
}

// Shift and A held when the machine pauses and let go while it is paused:
// the guest hears both releases, and A repeats no more once it runs again.
TEST_F(KeyboardTest, KeysLetGoWhilePausedAreLetGoInTheGuest) {
  keyboard_reset_by_guest();
  keys({{0x2A, true}, {0x1E, true}});
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xA4, 0x53, 0xA4, 0x1E}));
  input_host_key(0x1E, false, false);
  input_host_key(0x2A, false, false);
  kbd_poll_system_keys();
  tick(2);
  EXPECT_EQ(keyboard_bytes(), (Bytes{0xB4, 0x1E, 0xB0, 0x53}));
  tick(1000);
  EXPECT_EQ(keyboard_bytes(), Bytes{});
}

}  // namespace
}  // namespace keyboard_test
