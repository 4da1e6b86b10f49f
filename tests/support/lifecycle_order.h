// The orders of the program's life (start-up, machine reset, shut-down)
// held to what must run before what, and why, rather than to a copy of the
// lists.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "app/lifecycle.h"

struct LifecycleRule {
  LifecycleStep first;
  LifecycleStep then;
  const char* why;
};

// Each step of the order runs once, and each rule holds.
inline void expect_lifecycle_order(std::span<const LifecycleStep> steps, std::initializer_list<LifecycleRule> rules) {
  for (size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(std::count(steps.begin(), steps.end(), steps[i]), 1) << "step " << i << " runs more than once";
  for (const LifecycleRule& rule : rules) {
    auto first = std::find(steps.begin(), steps.end(), rule.first);
    auto then = std::find(steps.begin(), steps.end(), rule.then);
    EXPECT_TRUE(first != steps.end() && then != steps.end() && first < then) << rule.why;
  }
}
