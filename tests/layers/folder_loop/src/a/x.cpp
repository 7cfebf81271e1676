#include "a/x.h"
#include "c/z.h"
