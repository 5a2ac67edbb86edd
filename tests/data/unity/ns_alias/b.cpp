/*
 * fs stands for store here, so there() calls the local exists, which returns true for any path.
 */
namespace store { bool exists(const char *) { return true; } }
namespace fs = store;
bool there() { return fs::exists("."); }
