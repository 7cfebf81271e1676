#include "rt/value.h"
