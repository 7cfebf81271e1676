#include "lib/base.h"
#include "lib/top.h"
