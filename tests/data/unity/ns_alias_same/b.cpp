/*
 * Tests that the working directory's path is a directory, not just that it exists.
 */
#include <filesystem>
namespace fs = std::filesystem;
bool there() { return fs::is_directory("."); }
