// first() returns 4 through a macro that stays defined until the translation unit ends.
#define LIMIT 4
int first() { return LIMIT; }
