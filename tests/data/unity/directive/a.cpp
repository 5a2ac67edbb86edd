/*
 * The qualified call looks only in fast, so first() takes the int overload.
 */
#include "pick.h"
using namespace fast;
int first() { return fast::pick(1); }
