/*
 * Declares the row count as a function in grid, callable as grid::rows().
 */
#pragma once
namespace grid {
int rows();
}
