/*
 * The literal 5L makes T long; the type matters here, not the number.
 */
#include "width.h"
int second() { return widthOf(5L); }
