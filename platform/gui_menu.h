// Menus: templates registered as data per module, menus made from them,
// item state, popup tracking and the menu-bar redraw count.
//
// Item state (check, grey, text) may be set from any thread; everything
// else belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/gui.h"
#include "platform/gui_module.h"

using MenuHandle = uintptr_t;  // 0: no menu

// Item flags, as the program's menu code knows them.
constexpr uint32_t MF_GRAYED = 0x0001;
constexpr uint32_t MF_CHECKED = 0x0008;
constexpr uint32_t MF_POPUP = 0x0010;
constexpr uint32_t MF_SEPARATOR = 0x0800;

// One row of a menu template: a popup's items follow it one level deeper.
struct MenuTemplateRow {
  int level;  // 0: the bar (or the top of a popup menu)
  int id;     // 0 for popups and separators
  const char* text;
  uint32_t flags;
};

// False when the module already has a menu of that id, or the rows do not
// nest (a row more than one level below the row before, or under an item
// that is not a popup).
bool gui_register_menu(ModuleHandle module, int id, std::span<const MenuTemplateRow> rows);
// A new menu from the module's template; 0 when there is none.
MenuHandle gui_load_menu(ModuleHandle module, int id);
void gui_destroy_menu(MenuHandle menu);
// The popup at a position of a menu (0 when that item is no popup).
MenuHandle gui_get_sub_menu(MenuHandle menu, int position);

bool gui_set_menu(WindowHandle window, MenuHandle menu);
MenuHandle gui_get_menu(WindowHandle window);

// By command id, searching the popups too; false when no item has the id.
bool gui_check_menu_item(MenuHandle menu, int id, bool checked);
bool gui_enable_menu_item(MenuHandle menu, int id, bool enabled);
bool gui_set_menu_item_text(MenuHandle menu, int id, const std::string& text);

struct MenuItemInfo {
  int level;
  int id;
  std::string text;
  uint32_t flags;  // MF_* bits
};
bool gui_get_menu_item(MenuHandle menu, int id, MenuItemInfo* info);
// Every item, popups before their items, in order.
std::vector<MenuItemInfo> gui_menu_items(MenuHandle menu);

// The bar's menus as the keyboard drives them, over the items above: the
// menus open from the bar's title down (open[0] the title's item, each next
// one a popup item of the one before) and the item lit in the last of them.
constexpr size_t MENU_NO_ITEM = static_cast<size_t>(-1);
struct MenuKeyState {
  std::vector<size_t> open;
  size_t lit = MENU_NO_ITEM;
};
enum class MenuKey { UP, DOWN, LEFT, RIGHT, ENTER, ESCAPE };
// One key, as a menu bar takes it: Up and Down light the previous or next
// enabled item (past separators and greyed ones, round the end); Right and
// Enter open a lit popup, Left and Escape close the last one opened; Right
// and Left on a menu of the bar go to the next or previous title; Escape on
// it closes the menus (open empty). Enter on a lit command chooses it: its
// id, the menus closed; 0 otherwise.
int gui_menu_key(const std::vector<MenuItemInfo>& items, MenuKeyState* state, MenuKey key);

// The bar is drawn again; the count says how often it was asked.
void gui_draw_menu_bar(WindowHandle window);
uint32_t gui_menu_bar_redraws(WindowHandle window);

// The window's menu bar opens (Alt let go): in a real window its first menu
// drops down for the user; headless nobody chooses from it, and it closes
// again at once: WM_ENTERMENULOOP, then WM_EXITMENULOOP. Counted per window.
void gui_run_menu_loop(WindowHandle window);
uint32_t gui_menu_loops(WindowHandle window);

// Shows a popup at a screen point and returns the chosen command id, 0 when
// cancelled. Headless, the script's next `popup ID|cancel` answers it; without
// one it is cancelled. Logged as "popup<TAB>ID".
int gui_track_popup_menu(MenuHandle menu, WindowHandle owner, int x, int y);
// With a real backend and no scripted answer the popup stays open until the
// renderer ends it; meanwhile the GUI thread runs its messages.
bool gui_tracked_popup(MenuHandle* menu, WindowHandle* owner, int point[2]);
// The renderer's answer: the chosen command, or 0 when dismissed.
void gui_end_tracked_popup(int id);
// Queues the answer for the next popup (the script's `popup`).
void gui_answer_popup(int id);

// Logs the window's menu, an item a line: "menu<TAB>ID<TAB>FLAGS<TAB>TEXT",
// FLAGS being "popup", "separator", "checked", "greyed" joined by '|', or "-".
void gui_menu_dump(WindowHandle window);
std::string gui_menu_flag_words(uint32_t flags);
