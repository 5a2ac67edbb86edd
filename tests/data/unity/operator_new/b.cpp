/*
 * With only the header's int conversion in view, streaming Row{3} writes the bare 3.
 */
#include <sstream>
#include <string>
#include "row.h"
std::string show(int id) { std::ostringstream s; s << Row{id}; return s.str(); }
