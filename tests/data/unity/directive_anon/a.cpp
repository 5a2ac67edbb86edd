/*
 * A directive inside an unnamed namespace still reaches the enclosing file scope.
 */
#include "../directive/pick.h"
namespace {
using namespace fast;
}
int first() { return 0; }
