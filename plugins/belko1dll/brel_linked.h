// The brel library as the plug-in's BrelApi (in libBelko1DLL.so only).
#pragma once

#include "plugins/belko1dll/brel_api.h"

namespace belko {

BrelApi& Brel();

}  // namespace belko
