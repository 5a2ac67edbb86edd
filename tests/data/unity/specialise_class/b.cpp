/*
 * Reads the trait for int * from the type alone, with no pointer object.
 */
#include "../specialise/width.h"
int second() { return Traits<int *>::size; }
