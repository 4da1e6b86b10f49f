/*
 * Answers model queries by a linear search of the header's table.
 */
#include "machine/machine_models.h"

std::span<const MachineModel> machine_models() { return {MachineModelNames, MACHINE_MODEL_COUNT}; }

int machine_model_index(int32_t code) {
  for (int i = 0; i < MACHINE_MODEL_COUNT; ++i) {
    if (MachineModelNames[i].code == code) return i;
  }
  return -1;
}

const char* machine_model_name(int32_t code) {
  int index = machine_model_index(code);
  // Code 10 matches no model, so index -1 becomes 21, the extra last entry.
  return MachineModelNames[index < 0 ? MACHINE_MODEL_COUNT : index].name;
}
