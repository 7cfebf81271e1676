#pragma once
#include "tree/walker.h"
