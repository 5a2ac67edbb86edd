/*
 * The global pick takes long and fast's takes int, so visible namespaces decide the call.
 */
#pragma once
int pick(long value);
namespace fast {
int pick(int value);
}
