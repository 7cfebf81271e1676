#include "base/base.h"
#include "mod/mod_module.h"
