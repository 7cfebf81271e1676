#include "mod/mod_module.h"
#include "lib/registry.h"
