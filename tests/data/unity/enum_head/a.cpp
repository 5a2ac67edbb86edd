/*
 * The enum is unscoped, so rows, with value 1, becomes a file-local name within grid.
 */
#include "../grid.h"
namespace grid {
namespace {
enum Level : unsigned long long int { low, rows };
}
}
