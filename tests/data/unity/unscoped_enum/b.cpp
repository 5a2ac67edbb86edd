/*
 * Names in the inline namespace are visible in kq::detail, so second() finds Fast and returns 3.
 */
namespace kq::detail {
inline namespace v1 {
constexpr int Fast = 3;
}
int second() { return Fast; }
}
