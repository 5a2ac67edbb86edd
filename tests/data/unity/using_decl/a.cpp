/*
 * Brings fast's pick beside the global one, so pick(1) takes the exact int match.
 */
#include "../directive/pick.h"
using fast::pick;
int first() { return pick(1); }
