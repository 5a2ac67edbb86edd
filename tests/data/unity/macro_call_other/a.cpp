/*
 * Defines rows_count() through the neighbouring folder's macro; the name appears only after
 * expansion.
 */
#include "../macro_call/counter.h"
DEFINE_COUNTER(rows)
