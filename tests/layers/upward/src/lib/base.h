#pragma once
#include "lib/top.h"
