// Raises values below 1 to 1, so 0 gives 1; here clamp_low is a function.
static int clamp_low(int v) { return v < 1 ? 1 : v; }
int second(int v) { return clamp_low(v); }
