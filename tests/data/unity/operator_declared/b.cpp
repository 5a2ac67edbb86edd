/*
 * a < b takes the declared row operator, which beats converting both rows to int.
 */
#include "../operator_new/row.h"
bool before(const Row &a, const Row &b) { return a < b; }
