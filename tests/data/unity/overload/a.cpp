/*
 * Width returns an int unchanged but doubles a long: 2 gives 2, 2L gives 4.
 */
#include "width.h"
namespace kq {
int Width(int value) { return value; }
int Width(long value) { return int(value) * 2; }
}
