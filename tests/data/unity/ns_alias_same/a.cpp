/*
 * Asks the standard library whether the working directory exists; this overload throws on a system
 * error.
 */
#include <filesystem>
namespace fs = std::filesystem;
bool here() { return fs::exists("."); }
