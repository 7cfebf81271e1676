#include "base.h"
// #include "lib/top.h" in a comment is no include
#include "eval_a.cpp"
