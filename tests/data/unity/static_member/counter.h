/*
 * Counter objects share one count, which a source file must define exactly once.
 */
#pragma once
struct Counter {
    static int count;
};
