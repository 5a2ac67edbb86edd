/*
 * portOfB() returns 9, the port from this file's own unnamed namespace.
 */
namespace {
constexpr int kPort = 9;
}
int portOfB() { return kPort; }
