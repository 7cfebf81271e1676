#include "c/z.h"
#include "a/x.h"
  #  include "b/y.h"
#include "z.h"
#include "gtest/gtest.h"
#include <vector>
