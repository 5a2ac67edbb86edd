/*
 * Keeps prefixed brace and quote literals beside a file-local rows variable in grid.
 */
#include "../grid.h"
namespace grid {
namespace {
const char32_t kOpen = U'{';
const char kQuote = u8'"';
int rows = 0;
}
}
