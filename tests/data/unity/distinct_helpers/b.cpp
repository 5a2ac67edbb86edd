/*
 * second() adds 0 from helperB, 4 from twiceB, the grid's rows and the shared count.
 */
#include "../grid.h"
#include "../static_member/counter.h"
namespace {
[[nodiscard]] static int helperB(int v) { return v - 1; }
// The constraint admits types larger than one byte: int passes, char does not.
template <typename T> requires (sizeof(T) > 1) T twiceB(T v) { return v * 2; }
enum class ModeB { Fast, Slow };
}
// The header only declares this static member; its storage is defined here.
int Counter::count = 0;
int second() { return helperB(1) + twiceB(2) + grid::rows() + Counter::count; }
