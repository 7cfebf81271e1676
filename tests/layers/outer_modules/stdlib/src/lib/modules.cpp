#include "one/one.h"
#include "two/two.h"
#include "three/three.h"
