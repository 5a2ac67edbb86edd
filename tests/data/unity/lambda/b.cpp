/*
 * pick is a file-local function here; it converts 2L to int and returns 2.
 */
namespace {
int pick(long v) { return int(v); }
}
int second() { return pick(2L); }
