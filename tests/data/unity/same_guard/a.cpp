/*
 * first() passes on the count declared by the header in one.
 */
#include "one/rows.h"
int first() { return rowsOfOne(); }
