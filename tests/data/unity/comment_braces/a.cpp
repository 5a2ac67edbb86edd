#include "../grid.h"
// an open brace { in a comment
/* and "a quote */
namespace grid {
namespace {
const char *kText = R"(})";
const int kDigits = 1'000'000;
int rows = 0;
}
}
