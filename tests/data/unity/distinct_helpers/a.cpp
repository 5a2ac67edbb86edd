/*
 * first() sums file-local helpers and the grid's rows: 5 + 2 + 1, then rows().
 */
#include "../grid.h"
namespace {
[[nodiscard]] int helperA(int v) { return v + 1; }
constexpr int kLimitA = 4, kStepA = 2;
auto pickA = [](int v) { return v; };
}
int first() { return helperA(kLimitA) + kStepA + pickA(1) + grid::rows(); }
