// Returns a literal 4, so the result needs no macro.
int second() { return 4; }
