#include "mod/mod_module.h"
#include "engine/machine.h"
