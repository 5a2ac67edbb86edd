/*
 * second() adds a local row's id, 1, to the count.
 */
#include "rows.h"
using namespace rowtest;
int second() { Row r{1}; return r.id + rowCount(); }
