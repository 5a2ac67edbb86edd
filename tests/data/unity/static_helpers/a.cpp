// This file's own helper adds one, so first() returns 2.
static int helper(int v) { return v + 1; }
int first() { return helper(1); }
