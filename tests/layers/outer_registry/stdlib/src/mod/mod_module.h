#include "rt/value.h"
#include "native/helper.h"
