/*
 * Orders rows by id alone, so of two equal ids neither is less.
 */
#include "../operator_new/row.h"
bool operator<(const Row &a, const Row &b) { return a.id < b.id; }
