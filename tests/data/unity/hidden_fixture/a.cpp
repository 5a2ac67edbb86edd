/*
 * portOfA() returns 3, the loadertest port reached through the directive.
 */
#include "fixture.h"
using namespace loadertest;
int portOfA() { return kPort; }
