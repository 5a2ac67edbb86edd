/*
 * A row converts implicitly to int, so it can be used where an int is expected.
 */
#pragma once
struct Row {
    int id;
    operator int() const { return id; }
};
bool operator<(const Row &left, const Row &right);
