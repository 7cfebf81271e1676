#include "main_helpers.h"
