// The models the program can be: their names and the model codes the
// machine reports, in the order of the TownsMachineID setting.
#pragma once

#include <cstdint>
#include <span>

struct MachineModel {
  int32_t code;
  const char* name;
};
std::span<const MachineModel> machine_models();
// The name for a model code; the unknown-model name for a code of none.
const char* machine_model_name(int32_t code);
