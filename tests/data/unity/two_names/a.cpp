/*
 * Both ints have static storage, so they start at 0, and stay local to the file.
 */
#include "../grid.h"
namespace grid {
namespace {
int rows, cols;
}
}
