/*
 * Declares the cell count once per translation unit, even if included again.
 */
#pragma once
int cellCount();
