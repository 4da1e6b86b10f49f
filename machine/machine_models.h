// The models the program can be: their names and the model codes the
// machine reports, in the order of the TownsMachineID setting, and the name
// shown for a code of none of them. The system ports answer these codes.
#pragma once

#include <cstdint>
#include <span>

struct MachineModel {
  int32_t code;
  const char* name;
};

inline constexpr int MACHINE_MODEL_COUNT = 21;
inline constexpr int MACHINE_MODEL_MARTY = 19;

// The 21 models in TownsMachineID order, then the unknown-model entry.
inline constexpr MachineModel MachineModelNames[MACHINE_MODEL_COUNT + 1] = {
    {1, "FM TOWNS 1,2"},
    {2, "FM TOWNS 1F,2F,1H,2H"},
    {4, "FM TOWNS 10F,20F,40H,80H"},
    {3, "FM TOWNS II UX"},
    {5, "FM TOWNS II CX"},
    {6, "FM TOWNS II UG"},
    {8, "FM TOWNS II HG"},
    {7, "FM TOWNS II HR"},
    {9, "FM TOWNS II UR"},
    {11, "FM TOWNS II MA"},
    {12, "FM TOWNS II MX"},
    {13, "FM TOWNS II ME"},
    {15, "FM TOWNS II MF,Fresh,FreshTV"},
    {16, "FM TOWNS II SN"},
    {17, "FM TOWNS II HA,HB,HC"},
    {19, "FM TOWNS II EA,FreshT,FreshET,FreshFT"},
    {20, "FM TOWNS II FreshE,FreshES,FreshFS"},
    {22, "FMV TOWNS H,FreshGS,FreshGT,H2"},
    {23, "FMV TOWNS H20"},
    {74, "FM TOWNS MARTY"},
    {14, "TOWNS Application Card"},
    {0, "未知の番号の機種"},
};

// The 21 models, without the unknown-model entry.
std::span<const MachineModel> machine_models();
// The index of the model with that code; -1 for a code of none.
int machine_model_index(int32_t code);
// The name for a model code; the unknown-model name for a code of none.
const char* machine_model_name(int32_t code);
