/*
 * total() is one more than rows(), found unqualified from inside grid.
 */
#include "grid.h"
namespace grid {
int total() { return rows() + 1; }
}
