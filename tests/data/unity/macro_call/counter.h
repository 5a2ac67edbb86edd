/*
 * Pastes the argument before _count to name a function returning 0: rows gives rows_count().
 */
#pragma once
#define DEFINE_COUNTER(name) int name##_count() { return 0; }
