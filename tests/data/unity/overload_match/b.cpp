/*
 * twice() adds 2 from Width and the text length 1 from Label, giving 3.
 */
#include "width.h"
int twice() { return kq::Width(2) + kq::Label("x", 1); }
