/*
 * The directive ends with first()'s body; inside it both overloads are seen and the exact int
 * match wins.
 */
#include "../directive/pick.h"
int first()
{
    using namespace fast;
    return pick(1);
}
