/*
 * Keeps a fixed table of machine codes and display names, handed out whole or searched by code for
 * one name. A code without an entry gets a fallback text, never null.
 */
#include "ui/machine_models.h"

namespace {

// The entries aren't sorted by code, so a code can't serve as an index and the lookup tries each
// in turn.
constexpr MachineModel MODELS[] = {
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
};

constexpr const char* UNKNOWN_MODEL = "未知の番号の機種";

}  // namespace

std::span<const MachineModel> machine_models() { return MODELS; }

const char* machine_model_name(int32_t code) {
  for (const MachineModel& model : MODELS) {
    if (model.code == code) return model.name;
  }
  return UNKNOWN_MODEL;
}
