/*
 * Width may be called without an argument, which then counts as 0.
 */
#pragma once
#include <string>
namespace kq {
int Width(int value = 0);
int Label(const std::string &text, int pad);
}
