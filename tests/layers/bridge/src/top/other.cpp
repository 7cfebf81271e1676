#include "top/gate.h"
#include "mid/m.h"
