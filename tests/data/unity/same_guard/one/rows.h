/*
 * Once ROWS_H is defined, a later header testing the same name is skipped.
 */
#ifndef ROWS_H
#define ROWS_H
int rowsOfOne();
#endif
