/*
 * Checks menus in the headless window layer: templates are registered under a module and an id,
 * loaded into menu handles, changed, shown as popups and walked with the keys. A template is a
 * flat table whose level column gives the nesting, and a loaded menu lists its items in the same
 * order, so the tests compare by index. Three tests register id 101 and assert success although a
 * taken id is refused, so they need to start without each other's registrations.
 */
#include "platform/gui_menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace gui_menu_test {
namespace {

// A second module as a plug-in loaded into the process would have.
ModuleRecord* const OTHER_MODULE = reinterpret_cast<ModuleRecord*>(0x5000);

// The columns are level, command id, text and flags. A row belongs to the nearest row above it
// that is one level higher: "two" lies in &Recent, which lies in &File. Popups and the separator
// carry id 0.
constexpr MenuTemplateRow BAR[] = {
    {0, 0, "&File", MF_POPUP},
    {1, 10, "&Open", 0},
    {1, 0, nullptr, MF_SEPARATOR},
    {1, 0, "&Recent", MF_POPUP},
    {2, 11, "one", MF_CHECKED},
    {2, 12, "two", MF_GRAYED},
    {0, 0, "&Help", MF_POPUP},
    {1, 20, "&About", 0},
};

LResult plain_proc(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  return gui_def_window_proc(window, message, wparam, lparam);
}

// A row may go one level deeper than the row before it, and only when that row is a popup. The
// first table jumps from level 0 to 2; the second goes down one level, but below a plain command.
TEST(GuiMenu, TemplatesMustNest) {
  constexpr MenuTemplateRow SKIPS_A_LEVEL[] = {{0, 0, "&File", MF_POPUP}, {2, 10, "deep", 0}};
  constexpr MenuTemplateRow UNDER_A_COMMAND[] = {{0, 1, "cmd", 0}, {1, 10, "child", 0}};
  EXPECT_FALSE(gui_register_menu(gui_module_main(), 1, SKIPS_A_LEVEL));
  EXPECT_FALSE(gui_register_menu(gui_module_main(), 2, UNDER_A_COMMAND));
  EXPECT_TRUE(gui_register_menu(gui_module_main(), 3, BAR));
  EXPECT_FALSE(gui_register_menu(gui_module_main(), 3, BAR));  // the id is taken
  // A refused template leaves nothing under its id, so loading it gives the null handle.
  EXPECT_EQ(gui_load_menu(gui_module_main(), 1), 0u);
}

TEST(GuiMenu, ItemsAreFoundByIdThroughPopups) {
  ASSERT_TRUE(gui_register_menu(gui_module_main(), 101, BAR));
  MenuHandle menu = gui_load_menu(gui_module_main(), 101);
  ASSERT_NE(menu, 0u);
  std::vector<MenuItemInfo> items = gui_menu_items(menu);
  ASSERT_EQ(items.size(), std::size(BAR));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].level, BAR[i].level) << i;
    EXPECT_EQ(items[i].id, BAR[i].id) << i;
    EXPECT_EQ(items[i].flags, BAR[i].flags) << i;
  }
  // Item 12 starts greyed and is checked, then enabled, so it must end with MF_CHECKED alone. Item
  // 11 starts checked and ends with no flags.
  EXPECT_TRUE(gui_check_menu_item(menu, 12, true));
  EXPECT_TRUE(gui_enable_menu_item(menu, 12, true));
  EXPECT_TRUE(gui_check_menu_item(menu, 11, false));
  EXPECT_TRUE(gui_set_menu_item_text(menu, 20, "&About RYT"));
  EXPECT_FALSE(gui_check_menu_item(menu, 99, true));
  EXPECT_FALSE(gui_check_menu_item(menu, 0, true));  // separators and popups have no command
  MenuItemInfo info;
  ASSERT_TRUE(gui_get_menu_item(menu, 12, &info));
  EXPECT_EQ(info.flags, MF_CHECKED);
  ASSERT_TRUE(gui_get_menu_item(menu, 11, &info));
  EXPECT_EQ(info.flags, 0u);
  ASSERT_TRUE(gui_get_menu_item(menu, 20, &info));
  EXPECT_EQ(info.text, "&About RYT");
  // Two menus of one template are separate.
  MenuHandle second = gui_load_menu(gui_module_main(), 101);
  // Loaded after the changes to the first menu and still greyed, so those changes did not reach
  // the template.
  ASSERT_TRUE(gui_get_menu_item(second, 12, &info));
  EXPECT_EQ(info.flags, MF_GRAYED);
  // The position counts the entries of the bar, not the rows of the table: 0 is &File and 1 is
  // &Help, which holds one item.
  MenuHandle help = gui_get_sub_menu(menu, 1);
  ASSERT_NE(help, 0u);
  EXPECT_EQ(gui_menu_items(help).size(), 1u);
  gui_destroy_menu(menu);
  EXPECT_FALSE(gui_get_menu_item(menu, 20, &info));
}

TEST(GuiMenu, DumpPopupsAndRedrawsAreLogged) {
  TempFolder folder;
  write_file(folder / "script.txt", "popup 20\npopup cancel\npopup 12\n");
  // Both variables have to be set before gui_init, which takes the script up.
  setenv("RYT_HEADLESS_SCRIPT", (folder / "script.txt").c_str(), 1);
  setenv("RYT_HEADLESS_LOG", (folder / "log.txt").c_str(), 1);
  gui_init();
  ASSERT_TRUE(gui_register_menu(gui_module_main(), 101, BAR));
  gui_register_class(WindowClass{"Plain", plain_proc, 0, 0, 0});
  WindowHandle window = gui_create_window("Plain", "", 0, 0, 0, 10, 10, 0);
  MenuHandle menu = gui_load_menu(gui_module_main(), 101);
  ASSERT_TRUE(gui_set_menu(window, menu));
  EXPECT_EQ(gui_get_menu(window), menu);
  gui_menu_dump(window);
  // Each call uses up one popup line of the script. A cancel, a greyed item and a missing answer
  // all give 0 and are logged alike.
  EXPECT_EQ(gui_track_popup_menu(menu, window, 0, 0), 20);
  EXPECT_EQ(gui_track_popup_menu(menu, window, 0, 0), 0);
  EXPECT_EQ(gui_track_popup_menu(menu, window, 0, 0), 0);  // greyed items cannot be chosen
  EXPECT_EQ(gui_track_popup_menu(menu, window, 0, 0), 0);  // no answer left
  gui_draw_menu_bar(window);
  gui_draw_menu_bar(window);
  // Redraws are counted for the window; the log expected below has no line for them.
  EXPECT_EQ(gui_menu_bar_redraws(window), 2u);
  gui_shutdown();
  // The dump goes depth first and writes id, state and text after the kind, with "-" for a plain
  // item. Nesting is not shown.
  EXPECT_EQ(read_file(folder / "log.txt"),
            "menu\t0\tpopup\t&File\n"
            "menu\t10\t-\t&Open\n"
            "menu\t0\tseparator\t\n"
            "menu\t0\tpopup\t&Recent\n"
            "menu\t11\tchecked\tone\n"
            "menu\t12\tgreyed\ttwo\n"
            "menu\t0\tpopup\t&Help\n"
            "menu\t20\t-\t&About\n"
            "popup\t20\npopup\t0\npopup\t0\npopup\t0\n");
  unsetenv("RYT_HEADLESS_SCRIPT");
  unsetenv("RYT_HEADLESS_LOG");
}

TEST(GuiModule, SameNamesResolveByModuleAndUnloadingDropsOnlyThatModule) {
  constexpr MenuTemplateRow OTHER[] = {{0, 7, "other", 0}};
  // Without a module argument the class belongs to the main module, as the lookup further down
  // confirms.
  ASSERT_TRUE(gui_register_class(WindowClass{"Ryt", plain_proc, 0, 0, 101}));
  ASSERT_TRUE(gui_register_class(WindowClass{"Ryt", plain_proc, 0, 0, 101, OTHER_MODULE}));
  ASSERT_TRUE(gui_register_menu(gui_module_main(), 101, BAR));
  ASSERT_TRUE(gui_register_menu(OTHER_MODULE, 101, OTHER));
  WindowHandle ours = gui_create_window("Ryt", "", 0, 0, 0, 10, 10, 0);
  WindowHandle theirs = gui_create_window("Ryt", "", 0, 0, 0, 10, 10, 0, OTHER_MODULE);
  ModuleHandle module = nullptr;
  EXPECT_EQ(gui_window_class(ours, &module), "Ryt");
  EXPECT_EQ(module, gui_module_main());
  EXPECT_EQ(gui_window_class(theirs, &module), "Ryt");
  EXPECT_EQ(module, OTHER_MODULE);
  // The sizes, 1 and 8, tell which of the two templates with id 101 was loaded.
  EXPECT_EQ(gui_menu_items(gui_load_menu(OTHER_MODULE, 101)).size(), 1u);
  EXPECT_EQ(gui_menu_items(gui_load_menu(gui_module_main(), 101)).size(), std::size(BAR));

  gui_module_unload(OTHER_MODULE);
  EXPECT_EQ(gui_load_menu(OTHER_MODULE, 101), 0u);
  EXPECT_EQ(gui_create_window("Ryt", "", 0, 0, 0, 10, 10, 0, OTHER_MODULE), 0u);
  EXPECT_NE(gui_load_menu(gui_module_main(), 101), 0u);
  EXPECT_NE(gui_create_window("Ryt", "", 0, 0, 0, 10, 10, 0), 0u);
}

// A bar of three menus, the first with a submenu, a separator and greyed
// items; each case starts with the first menu dropped down, nothing lit.
TEST(GuiMenuKeys, TheKeysGoAlongTheBarAndTheMenus) {
  const std::vector<MenuItemInfo> items = {
      {0, 0, "File", MF_POPUP},     // 0
      {1, 10, "Reset", 0},          // 1
      {1, 0, "Sub", MF_POPUP},      // 2
      {2, 11, "A", 0},              // 3
      {2, 12, "B", MF_GRAYED},      // 4
      {2, 13, "C", 0},              // 5
      {1, 0, "", MF_SEPARATOR},     // 6
      {1, 14, "Off", MF_GRAYED},    // 7
      {1, 15, "Exit", 0},           // 8
      {0, 0, "View", MF_POPUP},     // 9
      {1, 20, "Full", 0},           // 10
      {0, 0, "Help", MF_POPUP},     // 11
      {1, 30, "About", 0},          // 12
  };
  constexpr size_t NONE = MENU_NO_ITEM;
  // The state expected after the whole string of keys: open lists the indexes of the dropped-down
  // popups from the bar inwards, lit is the index of the highlighted item.
  struct Case {
    const char* keys;  // U D L R E(nter) X (Escape)
    std::vector<size_t> open;
    size_t lit;
    int chosen;  // by the last key
  };
  const Case cases[] = {
      {"D", {0}, 1, 0},
      {"DDD", {0}, 8, 0},        // past the separator and the greyed item
      {"U", {0}, 8, 0},          // round the end
      {"E", {0}, NONE, 0},       // nothing lit: nothing chosen
      {"DDR", {0, 2}, 3, 0},
      {"DDEDD", {0, 2}, 3, 0},   // past the greyed B, round to A
      {"DDRL", {0}, 2, 0},
      {"DDRX", {0}, 2, 0},
      {"R", {9}, 10, 0},
      {"DDRR", {9}, 10, 0},      // on a command: the next title
      {"L", {11}, 12, 0},        // round the bar
      {"X", {}, NONE, 0},
      {"UE", {}, NONE, 15},
      {"DDRDE", {}, NONE, 13},   // C in the submenu
  };
  // In "DDRDE" the two D light 1 and then 2, R opens the submenu and lights 3, D passes greyed 4
  // to reach 5, and E returns id 13 and closes everything.
  for (const Case& c : cases) {
    MenuKeyState state;
    state.open = {0};
    int chosen = 0;
    for (const char* k = c.keys; *k; ++k) {
      MenuKey key = *k == 'U' ? MenuKey::UP : *k == 'D' ? MenuKey::DOWN : *k == 'L' ? MenuKey::LEFT
                  : *k == 'R' ? MenuKey::RIGHT : *k == 'E' ? MenuKey::ENTER : MenuKey::ESCAPE;
      // Overwritten by each key, so an id returned before the last key would be lost.
      chosen = gui_menu_key(items, &state, key);
    }
    EXPECT_EQ(state.open, c.open) << c.keys;
    EXPECT_EQ(state.lit, c.lit) << c.keys;
    EXPECT_EQ(chosen, c.chosen) << c.keys;
  }
}

}  // namespace
}  // namespace gui_menu_test
