#include "low/l.h"
#include "engine/e.h"
