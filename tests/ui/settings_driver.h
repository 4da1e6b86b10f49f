// Drives the settings sheet and its dialogs in a test: a queue of steps,
// each a dialog action on the top open dialog or a check, run in order. A
// step that opens a dialog goes on with the following steps inside it until
// that dialog ends; the steps after it then act on the dialog below.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui_dialog.h"

using DriverStep = std::function<void()>;

inline DriverStep act(const std::string& action) {
  return [action] {
    std::string error;
    EXPECT_TRUE(gui_dialog_act(action, &error)) << action << ": " << error;
  };
}

// The open dialog or sheet on top (a sheet stays the same over its pages).
inline WindowHandle top_frame() {
  WindowHandle top = gui_top_dialog();
  WindowHandle sheet = gui_sheet_of(top);
  return sheet ? sheet : top;
}

inline void drive(const std::vector<DriverStep>& steps) {
  auto queue = std::make_shared<std::deque<DriverStep>>(steps.begin(), steps.end());
  gui_set_dialog_driver([queue](WindowHandle) {
    WindowHandle mine = top_frame();
    while (!queue->empty() && top_frame() == mine) {
      DriverStep step = queue->front();
      queue->pop_front();
      step();
    }
  });
}

// The view of a control of the top open dialog.
inline DialogControlView control_view(int id) {
  std::vector<DialogView> views = gui_dialog_views();
  EXPECT_FALSE(views.empty());
  if (!views.empty()) {
    for (const DialogControlView& c : views.back().controls) {
      if (c.id == id) return c;
    }
  }
  ADD_FAILURE() << "no control " << id;
  return DialogControlView{};
}

inline std::string sheet_caption() { return gui_get_window_text(gui_sheet_of(gui_top_dialog())); }
