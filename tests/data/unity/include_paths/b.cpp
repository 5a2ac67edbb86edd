/*
 * Reaches the cell header through the parent folder, then adds one to the count.
 */
#include "../include_paths/sub/cells.h"
int second() { return cellCount() + 1; }
