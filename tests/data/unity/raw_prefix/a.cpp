/*
 * The x delimiter lets quotes and a brace stand unescaped until )x ends the string.
 */
#include "../grid.h"
namespace grid {
namespace {
const char *kText = u8R"x(a "quoted" { brace)x";
int rows = 0;
}
}
