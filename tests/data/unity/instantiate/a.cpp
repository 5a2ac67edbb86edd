/*
 * Explicitly instantiates Box for int, which needs the template's full definition from the header.
 */
#include "../specialise/width.h"
template struct Box<int>;
