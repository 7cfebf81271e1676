#include "vm/tree_bridge.h"
#include "tree/walker.h"
