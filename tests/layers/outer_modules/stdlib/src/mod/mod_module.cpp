#include <rt/value.h>
#include <engine/machine.h>
