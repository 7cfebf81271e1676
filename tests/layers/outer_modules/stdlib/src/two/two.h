#pragma once
#include "one/one.h"
