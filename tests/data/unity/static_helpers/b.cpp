// This file's own helper takes a long and subtracts one, so second() returns 0.
static int helper(long v) { return int(v) - 1; }
int second() { return helper(1L); }
