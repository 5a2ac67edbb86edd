/*
 * first() returns rowtest's row count, found unqualified through the directive.
 */
#include "rows.h"
using namespace rowtest;
int first() { return rowCount(); }
