#pragma once
#include <vector>
#include <lib/top.h>
