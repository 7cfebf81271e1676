#include "tree/walker.h"
