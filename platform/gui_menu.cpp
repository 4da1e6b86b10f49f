// Menus as an in-memory model: each menu (a bar or a popup) has a handle and
// a list of items; a popup item holds the handle of its own menu.
#include "platform/gui_menu.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/gui_internal.h"
#include "platform/imgui_overlay.h"

namespace {

// Keeps menus as data behind one mutex: registered template rows are built into menus keyed by
// handle, and windows refer to a menu by that handle. Commands are found by id by walking down
// through the sub handles. A popup takes its answer from a queue or waits in a modal loop until
// gui_end_tracked_popup stores one. Helpers that take a MenuState& expect the lock to be held
// already. Keyboard handling needs no lock, since it works on a flat copy of the items and refers
// to them by index.
struct Item {
  int id;
  std::string text;
  uint32_t flags;
  MenuHandle sub;
};

struct Menu {
  std::vector<Item> items;
};

struct MenuState {
  std::mutex mutex;  // guards everything below
  std::map<ModuleKey, std::vector<MenuTemplateRow>> templates;
  std::map<MenuHandle, Menu> menus;
  // Handles count up from 1, as 0 means no menu, and are not reused before a reset, so a destroyed
  // menu's handle finds nothing.
  MenuHandle next_handle = 1;
  std::map<WindowHandle, MenuHandle> window_menus;
  std::map<WindowHandle, uint32_t> redraws;
  std::map<WindowHandle, uint32_t> loops;
  // A queued 0 means cancel, which differs from an empty queue.
  std::deque<int> popup_answers;
  // The popup a real renderer shows, and its answer (-1 while open).
  MenuHandle tracked = 0;
  WindowHandle tracked_owner = 0;
  int tracked_point[2] = {0, 0};
  int tracked_result = -1;
};

// Made on first use and never deleted, so it stays valid while other static objects are destroyed
// at exit.
MenuState& menu_state() {
  static MenuState* s = new MenuState;
  return *s;
}

// Builds the menu of rows [at, end) at one level (lock held); at moves past them.
MenuHandle build(MenuState& s, const std::vector<MenuTemplateRow>& rows, size_t& at, int level) {
  MenuHandle handle = s.next_handle++;
  Menu menu;
  // A row of another level ends this menu and is left for the caller. With levels 0, 1, 1, 0 the
  // inner call takes rows 1 and 2, and the outer one goes on at row 3.
  while (at < rows.size() && rows[at].level == level) {
    const MenuTemplateRow& row = rows[at++];
    Item item{row.id, row.text ? row.text : "", row.flags, 0};
    // A popup without deeper rows still gets a menu of its own, an empty one, so its sub is never
    // 0.
    if (row.flags & MF_POPUP) item.sub = build(s, rows, at, level + 1);
    menu.items.push_back(item);
  }
  s.menus[handle] = std::move(menu);
  return handle;
}

// Destroys the menu and, through the sub handles, every popup below it; an unknown handle does
// nothing.
void destroy_locked(MenuState& s, MenuHandle handle) {
  auto it = s.menus.find(handle);
  if (it == s.menus.end()) return;
  // The sub handles are copied first because erasing the menu also frees its items.
  std::vector<MenuHandle> subs;
  for (const Item& item : it->second.items) {
    if (item.sub) subs.push_back(item.sub);
  }
  s.menus.erase(it);
  for (MenuHandle sub : subs) destroy_locked(s, sub);
}

// Depth first, so the first of several equal ids wins. An item with a submenu is searched but
// never matched itself. The pointer leads into the state and may be used only while the lock is
// held.
Item* find_item(MenuState& s, MenuHandle handle, int id) {
  auto it = s.menus.find(handle);
  if (it == s.menus.end()) return nullptr;
  for (Item& item : it->second.items) {
    if (item.sub) {
      if (Item* found = find_item(s, item.sub, id)) return found;
    } else if (item.id == id && !(item.flags & MF_SEPARATOR)) {
      return &item;
    }
  }
  return nullptr;
}

void collect(MenuState& s, MenuHandle handle, int level, std::vector<MenuItemInfo>* out) {
  auto it = s.menus.find(handle);
  if (it == s.menus.end()) return;
  for (const Item& item : it->second.items) {
    out->push_back(MenuItemInfo{level, item.id, item.text, item.flags});
    if (item.sub) collect(s, item.sub, level + 1, out);
  }
}

// The member pointer picks the map to read; find is used so that asking about a window adds no
// entry.
uint32_t count_of(std::map<WindowHandle, uint32_t> MenuState::*counts, WindowHandle window) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = (s.*counts).find(window);
  return it == (s.*counts).end() ? 0 : it->second;
}

// Runs change under the lock, so change must not call a menu function that locks: the mutex is not
// recursive.
template <typename Change>
bool change_item(MenuHandle menu, int id, Change change) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Item* item = find_item(s, menu, id);
  if (!item) return false;
  change(*item);
  return true;
}

}  // namespace

bool gui_register_menu(ModuleHandle module, int id, std::span<const MenuTemplateRow> rows) {
  if (module == 0) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    int level = rows[i].level;
    // The row before the first counts as level 0, so a first row at level 1 reaches the next test
    // and fails on i == 0. Coming back up by several levels at once is allowed.
    int before = i == 0 ? 0 : rows[i - 1].level;
    if (level < 0 || level > before + 1) return false;
    if (level == before + 1 && (i == 0 || !(rows[i - 1].flags & MF_POPUP))) return false;
  }
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The rows are copied but their text pointers are not followed, so the strings must live as long
  // as the template. An existing template is left as it was.
  return s.templates.emplace(ModuleKey{module, id}, std::vector<MenuTemplateRow>(rows.begin(), rows.end())).second;
}

// Each call builds a separate menu, so checking or greying an item changes neither the template
// nor other menus made from it.
MenuHandle gui_load_menu(ModuleHandle module, int id) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.templates.find(ModuleKey{module, id});
  if (it == s.templates.end()) return 0;
  size_t at = 0;
  return build(s, it->second, at, 0);
}

void gui_destroy_menu(MenuHandle menu) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  destroy_locked(s, menu);
  // Windows that had this menu lose their entry, and gui_get_menu then gives 0 for them.
  std::erase_if(s.window_menus, [&](const auto& entry) { return entry.second == menu; });
}

MenuHandle gui_get_sub_menu(MenuHandle menu, int position) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.menus.find(menu);
  if (it == s.menus.end() || position < 0 || position >= static_cast<int>(it->second.items.size())) return 0;
  return it->second.items[position].sub;
}

bool gui_set_menu(WindowHandle window, MenuHandle menu) {
  if (!gui_is_window(window)) return false;
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Menu 0 is accepted and takes the window's menu away; any other handle must exist.
  if (menu != 0 && !s.menus.count(menu)) return false;
  s.window_menus[window] = menu;
  return true;
}

MenuHandle gui_get_menu(WindowHandle window) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.window_menus.find(window);
  return it == s.window_menus.end() ? 0 : it->second;
}

bool gui_check_menu_item(MenuHandle menu, int id, bool checked) {
  return change_item(menu, id, [&](Item& item) {
    item.flags = checked ? item.flags | MF_CHECKED : item.flags & ~MF_CHECKED;
  });
}

bool gui_enable_menu_item(MenuHandle menu, int id, bool enabled) {
  return change_item(menu, id, [&](Item& item) {
    item.flags = enabled ? item.flags & ~MF_GRAYED : item.flags | MF_GRAYED;
  });
}

bool gui_set_menu_item_text(MenuHandle menu, int id, const std::string& text) {
  return change_item(menu, id, [&](Item& item) { item.text = text; });
}

// The level reported is 0 however deep the item lies, and info is untouched when the id is not
// found.
bool gui_get_menu_item(MenuHandle menu, int id, MenuItemInfo* info) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Item* item = find_item(s, menu, id);
  if (!item) return false;
  *info = MenuItemInfo{0, item->id, item->text, item->flags};
  return true;
}

// The result is a copy, so the caller can read it without the lock while other threads change item
// state.
std::vector<MenuItemInfo> gui_menu_items(MenuHandle menu) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::vector<MenuItemInfo> items;
  collect(s, menu, 0, &items);
  return items;
}

namespace {

// The items of the menu below items[parent], or the bar's titles for
// MENU_NO_ITEM.
std::vector<size_t> menu_children(const std::vector<MenuItemInfo>& items, size_t parent) {
  int level = parent == MENU_NO_ITEM ? 0 : items[parent].level + 1;
  std::vector<size_t> children;
  // Stops at the first item above the wanted level and passes over deeper ones. With levels 0, 1,
  // 1, 0, 1 the titles are items 0 and 3, and the children of item 0 are 1 and 2.
  for (size_t i = parent == MENU_NO_ITEM ? 0 : parent + 1; i < items.size() && items[i].level >= level; ++i) {
    if (items[i].level == level) children.push_back(i);
  }
  return children;
}

bool can_light(const MenuItemInfo& item) { return !(item.flags & (MF_SEPARATOR | MF_GRAYED)); }

// The enabled item after (or before) `from` in the list, round its end; the
// first (or last) one when `from` is none of them.
size_t step(const std::vector<MenuItemInfo>& items, const std::vector<size_t>& list, size_t from, int direction) {
  int count = static_cast<int>(list.size());
  auto found = std::find(list.begin(), list.end(), from);
  // The start lies just outside the list, so the first step lands on an end: with 3 items, -1 goes
  // to 0 and 3 goes to 2.
  int at = found == list.end() ? (direction > 0 ? -1 : count) : static_cast<int>(found - list.begin());
  // At most one full round, ending on the start itself. If nothing can be lit, from comes back
  // unchanged; an empty list never reaches the modulo.
  for (int n = 0; n < count; ++n) {
    at = (at + direction + count) % count;
    if (can_light(items[list[at]])) return list[at];
  }
  return from;
}

}  // namespace

// The indices in state are positions in items, so both must describe the same menu between keys.
int gui_menu_key(const std::vector<MenuItemInfo>& items, MenuKeyState* state, MenuKey key) {
  MenuKeyState& m = *state;
  if (m.open.empty()) return 0;
  bool lit_popup = m.lit != MENU_NO_ITEM && (items[m.lit].flags & MF_POPUP);
  auto open_lit = [&] {
    m.open.push_back(m.lit);
    m.lit = step(items, menu_children(items, m.lit), MENU_NO_ITEM, 1);
  };
  // The popup item that opened the menu becomes the lit one again.
  auto close_last = [&] {
    m.lit = m.open.back();
    m.open.pop_back();
  };
  auto next_title = [&](int direction) {
    size_t title = step(items, menu_children(items, MENU_NO_ITEM), m.open.front(), direction);
    // Dropping all open menus but the new title also closes nested popups.
    m.open.assign(1, title);
    m.lit = step(items, menu_children(items, title), MENU_NO_ITEM, 1);
  };
  switch (key) {
    case MenuKey::UP:
    case MenuKey::DOWN:
      m.lit = step(items, menu_children(items, m.open.back()), m.lit, key == MenuKey::DOWN ? 1 : -1);
      break;
    case MenuKey::RIGHT:
      if (lit_popup) {
        open_lit();
      } else {
        // A lit command, or nothing lit, moves on to the next title, even from inside a nested
        // popup.
        next_title(1);
      }
      break;
    case MenuKey::LEFT:
      if (m.open.size() > 1) {
        close_last();
      } else {
        next_title(-1);
      }
      break;
    case MenuKey::ENTER:
      if (lit_popup) {
        open_lit();
      } else if (m.lit != MENU_NO_ITEM) {
        // The id is read before the state is cleared, because clearing loses the lit index.
        int id = items[m.lit].id;
        m = MenuKeyState{};
        return id;
      }
      break;
    case MenuKey::ESCAPE:
      if (m.open.size() > 1) {
        close_last();
      } else {
        m = MenuKeyState{};
      }
      break;
  }
  return 0;
}

void gui_draw_menu_bar(WindowHandle window) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.redraws[window];
}

uint32_t gui_menu_bar_redraws(WindowHandle window) { return count_of(&MenuState::redraws, window); }

void gui_run_menu_loop(WindowHandle window) {
  {
    MenuState& s = menu_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.loops[window];
  }
  // A person chooses from the bar the renderer opens; it tells the window
  // when the menu opens and closes.
  if (!gui_is_headless() && imgui_overlay_open_menu_bar()) return;
  // Sent with the lock released, so the window procedure can call menu functions without a
  // deadlock.
  gui_send_message(window, WM_ENTERMENULOOP, 0, 0);
  gui_send_message(window, WM_EXITMENULOOP, 0, 0);
}

uint32_t gui_menu_loops(WindowHandle window) { return count_of(&MenuState::loops, window); }

void gui_answer_popup(int id) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.popup_answers.push_back(id);
}

namespace {

int track_on_screen(MenuHandle menu, WindowHandle owner, int x, int y) {
  MenuState& s = menu_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.tracked = menu;
    s.tracked_owner = owner;
    s.tracked_point[0] = x;
    s.tracked_point[1] = y;
    s.tracked_result = -1;
  }
  int result = 0;
  gui_run_modal_loop([&] {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The maximum turns an unanswered -1 into 0, so a loop that ended without an answer counts as
    // cancelled.
    result = std::max(s.tracked_result, 0);
    return s.tracked_result >= 0;
  });
  std::lock_guard<std::mutex> lock(s.mutex);
  s.tracked = 0;
  s.tracked_result = -1;
  return result;
}

}  // namespace

int gui_track_popup_menu(MenuHandle menu, WindowHandle owner, int x, int y) {
  std::optional<int> answer;
  {
    MenuState& s = menu_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.popup_answers.empty()) {
      answer = s.popup_answers.front();
      // The answer is used up even when the check below turns it into a cancel.
      s.popup_answers.pop_front();
    }
    // Only an enabled command of this popup can be chosen.
    if (answer && *answer != 0) {
      Item* item = find_item(s, menu, *answer);
      if (!item || (item->flags & MF_GRAYED)) answer = 0;
    }
  }
  int chosen = answer.value_or(0);
  // A person answers on the screen: the GUI thread runs its messages (and
  // with them the frames that show the popup) until the popup is closed.
  if (!answer && !gui_is_headless()) chosen = track_on_screen(menu, owner, x, y);
  gui_log_fields("popup", {std::to_string(chosen)});
  return chosen;
}

bool gui_tracked_popup(MenuHandle* menu, WindowHandle* owner, int point[2]) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Once answered, the popup is no longer reported, although tracked stays set until the waiting
  // loop returns.
  if (!s.tracked || s.tracked_result >= 0) return false;
  *menu = s.tracked;
  *owner = s.tracked_owner;
  point[0] = s.tracked_point[0];
  point[1] = s.tracked_point[1];
  return true;
}

void gui_end_tracked_popup(int id) {
  WindowHandle owner;
  {
    MenuState& s = menu_state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.tracked) return;
    Item* item = id ? find_item(s, s.tracked, id) : nullptr;
    // An unknown or greyed id is stored as 0, a dismissal, so the wait ends in either case.
    s.tracked_result = item && !(item->flags & MF_GRAYED) ? id : 0;
    owner = s.tracked_owner;
  }
  gui_post_message(owner, WM_NULL, 0, 0);  // wakes the waiting loop
}

std::string gui_menu_flag_words(uint32_t flags) {
  static constexpr struct {
    uint32_t bit;
    const char* word;
  } WORDS[] = {
      {MF_POPUP, "popup"},
      {MF_SEPARATOR, "separator"},
      {MF_CHECKED, "checked"},
      {MF_GRAYED, "greyed"},
  };
  // Words follow the table's order, not the bits': MF_GRAYED with MF_CHECKED (0x0009) gives
  // "checked|greyed".
  std::string out;
  for (const auto& word : WORDS) {
    if (!(flags & word.bit)) continue;
    if (!out.empty()) out += '|';
    out += word.word;
  }
  return out.empty() ? "-" : out;
}

void gui_menu_dump(WindowHandle window) {
  for (const MenuItemInfo& item : gui_menu_items(gui_get_menu(window))) {
    gui_log_fields("menu", {std::to_string(item.id), gui_menu_flag_words(item.flags), item.text});
  }
}

void gui_menu_reset_for_test() {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.templates.clear();
  s.menus.clear();
  // Numbering starts again at 1, so a handle kept from before the reset may name a new menu.
  s.next_handle = 1;
  s.window_menus.clear();
  s.redraws.clear();
  s.loops.clear();
  s.popup_answers.clear();
  s.tracked = 0;
  s.tracked_owner = 0;
  s.tracked_point[0] = s.tracked_point[1] = 0;
  s.tracked_result = -1;
}

void gui_menu_drop_module(ModuleHandle module) {
  MenuState& s = menu_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Only templates go; menus already built hold their own text and last until destroyed.
  std::erase_if(s.templates, [&](const auto& entry) { return entry.first.module == module; });
}
