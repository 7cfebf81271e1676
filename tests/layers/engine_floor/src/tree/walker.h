#pragma once
#include "modules/loader.h"
