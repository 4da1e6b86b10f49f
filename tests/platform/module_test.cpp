#include "platform/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void marker() {}

TEST(Module, HandleOfTheObjectHoldingAnAddress) {
  ModuleHandle module = module_attach(reinterpret_cast<const void*>(&marker));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module_attach(reinterpret_cast<const void*>(&marker)), module);  // the same object: the same handle
  std::string path = module_path(module);
  std::string folder = module_folder(module);
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_tests");
  EXPECT_EQ(folder, path.substr(0, path.rfind('/') + 1));
  EXPECT_EQ(module_file_beside(module, "helper.dll"), folder + "helper.dll");
  EXPECT_EQ(module_file_beside(module, "/opt/helper.dll"), "/opt/helper.dll");

  std::vector<int> dropped;
  module_on_detach(module, [&] { dropped.push_back(1); });
  module_on_detach(module, [&] { dropped.push_back(2); });
  int before = module_count();
  module_detach(module);
  EXPECT_EQ(dropped, (std::vector<int>{2, 1}));  // last registered first
  EXPECT_EQ(module_count(), before - 1);
}

}  // namespace
