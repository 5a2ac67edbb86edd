/*
 * The macro call expands to a whole function, rows_count(), so no semicolon follows.
 */
#include "counter.h"
DEFINE_COUNTER(rows)
