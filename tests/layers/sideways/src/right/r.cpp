#include "base/b.h"
#include "left/l.h"
