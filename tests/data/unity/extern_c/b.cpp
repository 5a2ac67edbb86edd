extern "C" {
// static keeps this function local to the file, even inside a C linkage block.
static int fen_hook(int v) { return v + 1; }
}
// The file's own fen_hook adds one, so this returns 2.
int second() { return fen_hook(1); }
