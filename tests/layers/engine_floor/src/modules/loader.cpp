#include "modules/loader.h"
#include "tree/walker.h"
