/*
 * Raises negatives to 0; the argument may be evaluated twice, so it must have no side effects.
 */
#pragma once
#define clamp_low(x) ((x) < 0 ? 0 : (x))
