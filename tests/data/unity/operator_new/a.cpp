/*
 * Writes a row as a label and its id: id 3 gives "row 3".
 */
#include <ostream>
#include "row.h"
std::ostream &operator<<(std::ostream &out, const Row &row) { return out << "row " << row.id; }
