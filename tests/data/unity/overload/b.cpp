/*
 * The header declares only the int overload, so 2L is converted to int.
 */
#include "width.h"
int twice() { return kq::Width(2L); }
