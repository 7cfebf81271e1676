#include "native/helper.h"
#include "mod/mod_module.h"
