/*
 * Gives widthOf a result of 8 for long, where the general template returns 1.
 */
#include "width.h"
template <> int widthOf<long>(long) { return 8; }
