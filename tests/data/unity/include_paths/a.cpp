/*
 * first() returns the cell count unchanged, with the header found below this folder.
 */
#include "sub/cells.h"
int first() { return cellCount(); }
