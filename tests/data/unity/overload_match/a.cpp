/*
 * Width's default argument stays in the header; Label returns the text's length and ignores its
 * second argument.
 */
#include "width.h"
namespace kq {
int Width(int v) { return v; }
int Label(const std::string &t, int) { return int(t.size()); }
}
