/*
 * Gives Traits a fixed size of 8 for pointer types, whatever they point to.
 */
#include "../specialise/width.h"
template <typename T> struct Traits<T *> { static constexpr int size = 8; };
