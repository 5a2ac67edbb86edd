/*
 * With no using directive, pick(1) finds the global overload and widens 1 to long.
 */
#include "pick.h"
int second() { return pick(1); }
