#include "engine/machine.h"
