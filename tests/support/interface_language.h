// The interface's language for one test, put back as it was when the test
// ends: a later test that takes the program's start language finds it.
#pragma once

#include <cstdint>

#include "machine/program_port.h"

class InterfaceLanguage {
 public:
  explicit InterfaceLanguage(int32_t english) : saved_(app_ui_english) { app_ui_english = english; }
  ~InterfaceLanguage() { app_ui_english = saved_; }
  InterfaceLanguage(const InterfaceLanguage&) = delete;
  InterfaceLanguage& operator=(const InterfaceLanguage&) = delete;

 private:
  int32_t saved_;
};
