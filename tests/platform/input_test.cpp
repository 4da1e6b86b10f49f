#include "platform/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_dialog.h"
#include "platform/input_keys.h"
#include "platform/input_sdl.h"
#include "support/gui_wait.h"
#include "support/hands.h"
#include "support/sdl_run.h"
#include "support/temp_folder.h"
#include "devices/pad.h"
#include "machine/scheduler.h"
#include "machine/settings.h"
#include "app/settings.h"

namespace input_test {
namespace {

LResult quiet_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

WindowHandle make_main_window() {
  gui_register_class(WindowClass{"InputTest", quiet_proc, 0, 0, 0});
  return gui_create_window("InputTest", "", 0, 0, 0, 100, 100, 0);
}

std::vector<GuiMessage> take_messages() {
  std::vector<GuiMessage> messages;
  GuiMessage m;
  while (gui_peek_message(&m, true)) messages.push_back(m);
  return messages;
}

std::vector<InputKeyEvent> read_keys(bool* overflow = nullptr) {
  InputKeyEvent events[INPUT_KEY_BUFFER_SIZE];
  bool lost = false;
  int n = input_keyboard_read(events, INPUT_KEY_BUFFER_SIZE, &lost);
  if (overflow) *overflow = lost;
  return n < 0 ? std::vector<InputKeyEvent>() : std::vector<InputKeyEvent>(events, events + n);
}

class InputTest : public testing::Test {
 protected:
  void SetUp() override { input_reset_for_test(); }
  void TearDown() override { input_reset_for_test(); }
};

TEST(InputKeyTable, EachCodeOnceAndTheKeysThatMatterPresent) {
  std::set<uint16_t> scancodes;
  std::set<uint8_t> diks;
  for (const InputKeyRow& row : INPUT_KEY_TABLE) {
    EXPECT_TRUE(scancodes.insert(row.scancode).second) << "scancode " << row.scancode;
    EXPECT_TRUE(diks.insert(row.dik).second) << "DIK " << int(row.dik);
    EXPECT_NE(row.dik, 0);
  }
  // Left and right modifiers are different keys to the guest.
  const uint16_t left_right[][2] = {{225, 229}, {224, 228}, {226, 230}, {227, 231}};
  for (const auto& pair : left_right) {
    uint8_t left = input_scancode_to_dik(pair[0]), right = input_scancode_to_dik(pair[1]);
    EXPECT_NE(left, 0);
    EXPECT_NE(right, 0);
    EXPECT_NE(left, right);
  }
  // The Japanese keys: ro, kana, convert, no convert, yen, kanji.
  for (uint8_t dik : {0x73, 0x70, 0x79, 0x7B, 0x7D, 0x94}) EXPECT_TRUE(diks.count(dik)) << int(dik);
  EXPECT_EQ(input_scancode_to_dik(0), 0);
  EXPECT_EQ(input_scancode_to_dik(4), 0x1E);  // A
}

TEST(InputKeyTable, VirtualKeysComeFromTheSameRows) {
  int mapped = 0;
  for (int dik = 0; dik < 256; ++dik) mapped += INPUT_DIK_TO_VK[dik] != 0;
  int rows_with_vk = 0;
  for (const InputKeyRow& row : INPUT_KEY_TABLE) {
    EXPECT_EQ(INPUT_DIK_TO_VK[row.dik], row.vk) << int(row.dik);
    rows_with_vk += row.vk != 0;
  }
  EXPECT_EQ(mapped, rows_with_vk);
  EXPECT_EQ(INPUT_DIK_TO_VK[0x1E], 'A');
  EXPECT_EQ(INPUT_DIK_TO_VK[0x2A], VK_SHIFT);
  EXPECT_EQ(INPUT_DIK_TO_VK[0x36], VK_SHIFT);
  EXPECT_EQ(INPUT_DIK_TO_VK[0xB8], VK_MENU);
  EXPECT_EQ(INPUT_DIK_TO_VK[0x44], VK_F10);
}

TEST_F(InputTest, KeyMessagesCarryWin32sLparam) {
  WindowHandle main = make_main_window();
  input_keyboard_open();
  ASSERT_TRUE(input_keyboard_acquire());
  take_messages();
  input_host_key(0x1E, true, false);   // A pressed
  input_host_key(0x1E, true, true);    // SDL's repeat
  input_host_key(0x1E, false, false);  // released
  input_host_key(0xC8, true, false);   // up arrow: an extended key
  std::vector<GuiMessage> m = take_messages();
  ASSERT_EQ(m.size(), 4u);
  for (const GuiMessage& message : m) EXPECT_EQ(message.window, main);
  EXPECT_EQ(m[0].message, WM_KEYDOWN);
  EXPECT_EQ(m[0].wparam, WParam{'A'});
  EXPECT_EQ(m[0].lparam, 0x001E0001);
  EXPECT_EQ(m[1].message, WM_KEYDOWN);
  EXPECT_EQ(m[1].lparam, 0x401E0001);
  EXPECT_EQ(m[2].message, WM_KEYUP);
  EXPECT_EQ(static_cast<uint32_t>(m[2].lparam), 0xC01E0001u);
  EXPECT_EQ(m[3].wparam, WParam{0x26});
  EXPECT_EQ(m[3].lparam, 0x01480001);
  // The repeat never entered the buffer.
  std::vector<InputKeyEvent> keys = read_keys();
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_TRUE(keys[0].code == 0x1E && keys[0].down);
  EXPECT_TRUE(keys[1].code == 0x1E && !keys[1].down);
  EXPECT_TRUE(keys[2].code == 0xC8 && keys[2].down);
  gui_destroy_window(main);
}

TEST_F(InputTest, AltAndF10AreSystemKeys) {
  WindowHandle main = make_main_window();
  take_messages();
  struct Case {
    uint8_t code;
    bool down;
    uint32_t message;
    uint32_t lparam;
  };
  const Case cases[] = {
      {0x44, true, WM_SYSKEYDOWN, 0x00440001},   // F10
      {0x44, false, WM_SYSKEYUP, 0xC0440001},
      {0x38, true, WM_SYSKEYDOWN, 0x20380001},   // left Alt
      {0x3E, true, WM_SYSKEYDOWN, 0x203E0001},   // F4 with Alt held
      {0x3E, false, WM_SYSKEYUP, 0xE03E0001},
      {0x38, false, WM_SYSKEYUP, 0xC0380001},
      {0x3E, true, WM_KEYDOWN, 0x003E0001},      // F4 alone
      {0xB8, true, WM_SYSKEYDOWN, 0x21380001},   // right Alt: extended
  };
  for (const Case& c : cases) {
    input_host_key(c.code, c.down, false);
    std::vector<GuiMessage> m = take_messages();
    ASSERT_EQ(m.size(), 1u) << int(c.code);
    EXPECT_EQ(m[0].message, c.message) << int(c.code) << " " << c.down;
    EXPECT_EQ(static_cast<uint32_t>(m[0].lparam), c.lparam) << int(c.code) << " " << c.down;
  }
  gui_destroy_window(main);
}

TEST_F(InputTest, FocusDecidesWhereKeysGo) {
  WindowHandle main = make_main_window();
  input_keyboard_open();
  ASSERT_TRUE(input_keyboard_acquire());
  take_messages();

  input_set_imgui_keyboard_focus(true);
  input_host_key(0x1E, true, false);
  EXPECT_TRUE(read_keys().empty());
  EXPECT_TRUE(take_messages().empty());
  input_set_imgui_keyboard_focus(false);

  input_set_window_focus(false);
  EXPECT_FALSE(input_keyboard_acquired());
  EXPECT_FALSE(input_keyboard_acquire());
  bool overflow;
  InputKeyEvent event;
  EXPECT_EQ(input_keyboard_read(&event, 1, &overflow), -1);
  input_set_window_focus(true);
  EXPECT_TRUE(input_keyboard_acquire());
  input_host_key(0x1F, true, false);
  std::vector<InputKeyEvent> keys = read_keys();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].code, 0x1F);
  gui_destroy_window(main);
}

intptr_t ok_ends_proc(WindowHandle dialog, uint32_t message, WParam wparam, LParam) {
  if (message == WM_COMMAND && (wparam & 0xFFFF) == IDOK) gui_end_dialog(dialog, IDOK);
  return message == WM_COMMAND ? TRUE : FALSE;
}

// A and Shift held when a modal dialog opens are let go in the buffer then;
// what is pressed or let go while it is open, and the release of a key
// pressed on it, reach neither the buffer nor the main window, unless the
// dialog wants the raw keys. A modeless dialog keeps no key from them.
TEST_F(InputTest, AModalDialogKeepsTheKeysAndLetsTheHeldOnesGo) {
  constexpr int DIALOG_ID = 300;
  static constexpr DialogControlTemplate CONTROLS[] = {{IDOK, WC_BUTTON, "OK", 10, 40, 60, 20, BS_DEFPUSHBUTTON}};
  gui_register_dialog(gui_module_main(), DIALOG_ID, DialogTemplate{"Modal", 0, 0, 100, 70, CONTROLS});
  WindowHandle main = make_main_window();
  input_keyboard_open();
  ASSERT_TRUE(input_keyboard_acquire());
  input_host_key(0x1E, true, false);
  input_host_key(0x2A, true, false);
  EXPECT_EQ(read_keys().size(), 2u);
  take_messages();

  std::vector<std::pair<int, bool>> at_open, while_open, raw;
  size_t messages_while_open = 99;
  gui_set_dialog_driver([&](WindowHandle dialog) {
    for (const InputKeyEvent& e : read_keys()) at_open.emplace_back(e.code, e.down);
    input_host_key(0x1F, true, false);
    input_host_key(0x1F, false, false);
    input_host_key(0x1E, false, false);
    input_host_key(0x22, true, false);  // let go after the dialog closed
    for (const InputKeyEvent& e : read_keys()) while_open.emplace_back(e.code, e.down);
    messages_while_open = take_messages().size();
    gui_dialog_want_raw_keys(dialog, true);
    input_host_key(0x20, true, false);
    for (const InputKeyEvent& e : read_keys()) raw.emplace_back(e.code, e.down);
    std::string error;
    EXPECT_TRUE(gui_dialog_act("ok", &error)) << error;
  });
  EXPECT_EQ(gui_dialog_box(gui_module_main(), DIALOG_ID, main, ok_ends_proc, 0), IDOK);
  gui_set_dialog_driver(nullptr);
  using Keys = std::vector<std::pair<int, bool>>;
  EXPECT_EQ(at_open, (Keys{{0x1E, false}, {0x2A, false}}));
  EXPECT_EQ(while_open, Keys{});
  EXPECT_EQ(messages_while_open, 0u);
  EXPECT_EQ(raw, (Keys{{0x20, true}}));
  EXPECT_FALSE(input_modal_dialog_open());

  // Closed, and beside a modeless dialog: the keys reach both again, but
  // for the release of the key pressed on the dialog.
  take_messages();
  input_host_key(0x22, false, false);
  WindowHandle page = gui_create_dialog(gui_module_main(), DIALOG_ID, main, ok_ends_proc, 0);
  ASSERT_NE(page, 0u);
  input_host_key(0x21, true, false);
  std::vector<InputKeyEvent> after = read_keys();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].code, 0x21);
  std::vector<GuiMessage> m = take_messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].message, WM_KEYDOWN);
  gui_destroy_window(page);
  gui_destroy_window(main);
}

TEST_F(InputTest, AFullBufferDropsTheNewestAndSaysSo) {
  input_keyboard_open();
  ASSERT_TRUE(input_keyboard_acquire());
  for (int i = 0; i < INPUT_KEY_BUFFER_SIZE + 3; ++i) input_host_key(static_cast<uint8_t>(i + 1), true, false);
  bool overflow = false;
  std::vector<InputKeyEvent> keys = read_keys(&overflow);
  ASSERT_EQ(keys.size(), static_cast<size_t>(INPUT_KEY_BUFFER_SIZE));
  EXPECT_TRUE(overflow);
  EXPECT_EQ(keys.front().code, 1);
  EXPECT_EQ(keys.back().code, INPUT_KEY_BUFFER_SIZE);
  read_keys(&overflow);
  EXPECT_FALSE(overflow);
}

TEST_F(InputTest, MouseMotionIsSummedBetweenReadsWhileAcquired) {
  input_mouse_open();
  input_host_mouse(50, 50, 0, 0);  // not acquired: lost
  ASSERT_TRUE(input_mouse_acquire());
  input_host_mouse(10, -3, 0, 1);
  input_host_mouse(5, -4, -120, 3);
  InputMouseState state;
  ASSERT_TRUE(input_mouse_read(&state));
  EXPECT_EQ(state.dx, 15);
  EXPECT_EQ(state.dy, -7);
  EXPECT_EQ(state.wheel, -120);
  EXPECT_EQ(state.buttons, 3);
  ASSERT_TRUE(input_mouse_read(&state));
  EXPECT_EQ(state.dx, 0);
  EXPECT_EQ(state.wheel, 0);
  EXPECT_EQ(state.buttons, 3);
  input_mouse_unacquire();
  EXPECT_FALSE(input_mouse_read(&state));
}

TEST_F(InputTest, HeadlessJoysticksAreNamedAndInjected) {
  input_headless_add_joystick(1);
  ASSERT_EQ(input_joysticks_open(), 1);
  EXPECT_EQ(input_joystick_name(0), "Headless joystick 2");
  EXPECT_EQ(input_joystick_button_count(0), 32);
  EXPECT_EQ(input_joystick_button_name(0, 31), "Button 31");
  EXPECT_EQ(input_joystick_button_name(0, 32), "");
  input_host_joystick(1, InputJoystickState{-1000, 200, 5, 0x81});
  InputJoystickState state;
  ASSERT_TRUE(input_joystick_read(0, &state));
  EXPECT_EQ(state.x, -1000);
  EXPECT_EQ(state.buttons, 0x81u);
  EXPECT_FALSE(input_joystick_read(1, &state));
}

TEST(InputScript, ParsesTheInputVerbs) {
  const std::string text =
      "key down 0x1E\n"
      "after 40 key up 30\n"
      "mouse 300 -2\n"
      "mouse 1 2 3 -120\n"
      "joystick 2 -1000 1000 0 0x80000001\n";
  std::vector<GuiScriptAction> actions;
  int line = 0;
  std::string error;
  ASSERT_TRUE(gui_parse_script(text, &actions, &line, &error)) << line << ": " << error;
  ASSERT_EQ(actions.size(), 5u);
  struct Expected {
    GuiScriptAction::Kind kind;
    int32_t input[5];
  };
  const Expected expected[] = {
      {GuiScriptAction::KEY, {0x1E, 1, 0, 0, 0}},
      {GuiScriptAction::KEY, {30, 0, 0, 0, 0}},
      {GuiScriptAction::MOUSE, {300, -2, 0, 0, 0}},
      {GuiScriptAction::MOUSE, {1, 2, 3, -120, 0}},
      {GuiScriptAction::JOYSTICK, {2, -1000, 1000, 0, static_cast<int32_t>(0x80000001u)}},
  };
  for (size_t i = 0; i < actions.size(); ++i) {
    EXPECT_EQ(actions[i].kind, expected[i].kind) << i;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(actions[i].input[k], expected[i].input[k]) << i << "/" << k;
  }
  EXPECT_EQ(actions[1].after_ms, 40u);

  const char* bad[] = {"key press 5\n", "key down 256\n", "key down\n", "mouse 5\n",
                       "mouse 1 2 3 4 5\n", "joystick 3 0 0 0 0\n", "joystick 1 -1001 0 0 0\n",
                       "joystick 1 0 0 0\n"};
  for (const char* text_line : bad) {
    EXPECT_FALSE(gui_parse_script(text_line, &actions, &line, &error)) << text_line;
  }
}

TEST_F(InputTest, ScriptKeysReachTheBufferAndActivateMovesTheFocus) {
  TempFolder folder;
  write_file(folder / "script.txt",
             "key down 0x1E\nkey up 0x1E\njoystick 1 -1000 0 0 4\n"
             "after 50 post WM_ACTIVATE 0\nafter 50 key down 0x1F\n");
  setenv("RYT_HEADLESS_SCRIPT", (folder / "script.txt").c_str(), 1);
  input_keyboard_open();
  ASSERT_TRUE(input_keyboard_acquire());
  gui_init();
  EXPECT_EQ(input_joysticks_open(), 1);  // named in the script: there from the start
  EXPECT_EQ(input_joystick_name(0), "Headless joystick 1");
  WindowHandle main = make_main_window();
  std::vector<GuiMessage> messages;
  // The script takes the focus away before it posts WM_ACTIVATE.
  for (GuiMessage m; input_window_focused() && wait_for_message(&m, 20000);) messages.push_back(m);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const GuiMessage& m : take_messages()) messages.push_back(m);
  gui_shutdown();
  unsetenv("RYT_HEADLESS_SCRIPT");
  EXPECT_FALSE(input_window_focused());
  std::vector<uint32_t> kinds;
  for (const GuiMessage& m : messages) kinds.push_back(m.message);
  // The key after the focus went away reached neither the window nor the buffer.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYUP, WM_ACTIVATE}));
  InputJoystickState state;
  ASSERT_TRUE(input_joystick_read(0, &state));
  EXPECT_EQ(state.x, -1000);
  EXPECT_EQ(state.buttons, 4u);
  gui_destroy_window(main);
}

// The SDL backend, run only under a virtual X server (tests/CMakeLists.txt).

constexpr const char* SDL_TEST_TITLE = "RYT input test";

// Pumps the GUI thread's queue until done() or the real time runs out;
// the main window's messages are kept.
template <typename Done>
std::vector<GuiMessage> pump_until(Done done, int timeout_ms = 20000) {
  std::vector<GuiMessage> kept;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline && !done(kept)) {
    GuiMessage m;
    while (gui_peek_message(&m, true)) kept.push_back(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return kept;
}

// Hands on the window once it shows (it shows only while this thread pumps
// it): they give it the focus, then the actions, in one xdotool run, so that
// the server has set the focus before it makes the input ("%1" names the
// window). The test holds what it returns while the actions may still be
// under way.
Hands xdotool(const std::string& actions) {
  EXPECT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "needs xdotool (tools/setup installs it)";
  return Hands([actions](Hands& hands) {
    std::string window = hands.window(std::string("^") + SDL_TEST_TITLE + "$");
    if (window.empty()) return;
    std::string given = actions;
    for (size_t at; (at = given.find("%1")) != std::string::npos;) given.replace(at, 2, window);
    hands.act("windowfocus " + window + " " + given);
  });
}

WindowHandle sdl_main_window() {
  gui_init();
  EXPECT_FALSE(gui_is_headless()) << "needs RYT_BACKEND=sdl and a display";
  gui_register_class(WindowClass{"InputSdlTest", quiet_proc, 0, 0, 0});
  WindowHandle main = gui_create_window("InputSdlTest", SDL_TEST_TITLE, 0, 0, 0, 320, 240, 0);
  gui_show_window(main, 1);
  return main;
}

TEST(InputSdl, TypedKeysReachTheBufferAndTheWindow) {
  SKIP_UNLESS_SDL_RUN();
  input_reset_for_test();
  WindowHandle main = sdl_main_window();
  input_keyboard_open();
  ASSERT_TRUE(input_keyboard_acquire());
  Hands hands = xdotool("key a key Up");
  std::vector<InputKeyEvent> keys;
  std::vector<GuiMessage> messages = pump_until([&](const std::vector<GuiMessage>&) {
    for (const InputKeyEvent& e : read_keys()) keys.push_back(e);
    return keys.size() >= 4;
  });
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_TRUE(keys[0].code == 0x1E && keys[0].down);
  EXPECT_TRUE(keys[1].code == 0x1E && !keys[1].down);
  EXPECT_TRUE(keys[2].code == 0xC8 && keys[2].down);
  EXPECT_TRUE(keys[3].code == 0xC8 && !keys[3].down);
  std::vector<std::pair<uint32_t, WParam>> seen;
  for (const GuiMessage& m : messages) {
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP) seen.push_back({m.message, m.wparam});
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, WParam>>{
                      {WM_KEYDOWN, 'A'}, {WM_KEYUP, 'A'}, {WM_KEYDOWN, 0x26}, {WM_KEYUP, 0x26}}));
  gui_destroy_window(main);
  gui_shutdown();
}

TEST(InputSdl, RelativeMotionUnderCaptureIsSummed) {
  SKIP_UNLESS_SDL_RUN();
  input_reset_for_test();
  WindowHandle main = sdl_main_window();
  input_mouse_open();
  // The window must have the pointer's focus before relative mode holds it.
  Hands pointed = xdotool("mousemove --window %1 100 100");
  pump_until([](const std::vector<GuiMessage>& kept) {
    return std::any_of(kept.begin(), kept.end(), [](const GuiMessage& m) { return m.message == WM_MOUSEMOVE; });
  });
  ASSERT_TRUE(input_mouse_acquire());
  input_cursor_capture(true);
  // Moved only once the capture has reached the server (it is sent with
  // this pumping): moves before it would be the absolute kind.
  pump_until([](const std::vector<GuiMessage>&) { return true; });
  // Two moves that differ: SDL takes two equal raw motions in the same
  // millisecond for one motion reported twice, and drops the second.
  Hands moved = xdotool("mousemove_relative -- 50 20 mousemove_relative -- 30 40");
  int32_t dx = 0, dy = 0;
  pump_until([&](const std::vector<GuiMessage>&) {
    InputMouseState state;
    if (input_mouse_read(&state)) {
      dx += state.dx;
      dy += state.dy;
    }
    return dx >= 80 && dy >= 60;
  });
  EXPECT_EQ(dx, 80);
  EXPECT_EQ(dy, 60);
  input_cursor_capture(false);
  gui_destroy_window(main);
  gui_shutdown();
}

// The second run in the process starts SDL's joystick part again after the
// first one's end quit SDL.
TEST(InputSdl, AVirtualJoystickMovesAPadByte) {
  SKIP_UNLESS_SDL_RUN();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    input_reset_for_test();
    WindowHandle main = sdl_main_window();
    ASSERT_TRUE(input_sdl_attach_virtual_joystick());
    cfg_set_defaults();
    settings.pad_port[0].Device = 3;
    sched_init();
    pad_init();
    ASSERT_EQ(input_joystick_count(), 1);
    EXPECT_NE(input_joystick_name(0), "");
    input_sdl_set_virtual_axis(0, -32768);
    pump_until([](const std::vector<GuiMessage>&) {
      pad_poll_joysticks();
      return pad_read_port1() == 0x3B;
    });
    EXPECT_EQ(pad_read_port1(), 0x3B);
    pad_shutdown();
    gui_destroy_window(main);
    gui_shutdown();
    gui_reset_for_test();
  }
}

// The pointer, its buttons and the wheel over the window, and the focus,
// reach the window as its messages, points in the client area.
TEST(InputSdl, PointerWheelAndFocusBecomeWindowMessages) {
  SKIP_UNLESS_SDL_RUN();
  input_reset_for_test();
  WindowHandle main = sdl_main_window();
  auto wheels = [](const std::vector<GuiMessage>& kept) {
    std::vector<int> deltas;
    for (const GuiMessage& m : kept) {
      if (m.message == WM_MOUSEWHEEL) deltas.push_back(static_cast<int16_t>(m.wparam >> 16));
    }
    return deltas;
  };
  // Each action once the window has heard the one before: the pointer's
  // move, the middle button's release, each turn of the wheel.
  const LParam point = 120 << 16 | 100;
  struct Step {
    const char* actions;
    uint32_t heard;
    bool at_point;  // heard with the point in its lparam
  };
  const Step steps[] = {{"mousemove --window %1 100 120", WM_MOUSEMOVE, true},
                        {"click 2", WM_MBUTTONUP, true},
                        {"click 4", WM_MOUSEWHEEL, false},
                        {"click 5", WM_MOUSEWHEEL, false}};
  std::vector<GuiMessage> messages;
  for (const Step& step : steps) {
    Hands hands = xdotool(step.actions);
    std::vector<GuiMessage> kept = pump_until([&](const std::vector<GuiMessage>& seen) {
      return std::any_of(seen.begin(), seen.end(), [&](const GuiMessage& m) {
        return m.message == step.heard && (!step.at_point || m.lparam == point);
      });
    });
    messages.insert(messages.end(), kept.begin(), kept.end());
  }
  EXPECT_EQ(wheels(messages), (std::vector<int>{120, -120}));
  auto seen = [&](uint32_t message, LParam lparam) {
    for (const GuiMessage& m : messages) {
      if (m.window == main && m.message == message && m.lparam == lparam) return true;
    }
    return false;
  };
  EXPECT_TRUE(seen(WM_SETFOCUS, 0));
  EXPECT_TRUE(seen(WM_MOUSEMOVE, point));
  EXPECT_TRUE(seen(WM_MBUTTONDOWN, point));
  EXPECT_TRUE(seen(WM_MBUTTONUP, point));
  gui_destroy_window(main);
  gui_shutdown();
}

}  // namespace
}  // namespace input_test
