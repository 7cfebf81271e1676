#pragma once
#include "runtime/value.h"
