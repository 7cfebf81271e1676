#pragma once
#include "native/call.h"
#include "two/two.h"
