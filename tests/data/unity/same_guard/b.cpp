/*
 * second() passes on rowsOfTwo(), a name it needs from the header in two.
 */
#include "two/rows.h"
int second() { return rowsOfTwo(); }
