// The plug-in's own module handle, taken when the loader maps it.
#pragma once

#include "platform/module.h"

ModuleHandle whw_module();
