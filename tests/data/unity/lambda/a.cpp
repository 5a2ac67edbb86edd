// pick is a variable holding a lambda, so first() calls that object and gets 1.
auto pick = [](int v) { return v; };
int first() { return pick(1); }
