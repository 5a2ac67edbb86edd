/*
 * clamp_low is the header's macro here: -5 gives 0, while 5 stays 5.
 */
#include "clamp.h"
int first(int v) { return clamp_low(v); }
