/*
 * Declares kq's Width for int, the overload that including files can see.
 */
#pragma once
namespace kq {
int Width(int value);
}
