#include "lib/registry.h"
