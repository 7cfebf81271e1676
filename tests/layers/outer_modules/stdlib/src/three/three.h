#pragma once
#include "mod/mod_module.h"
