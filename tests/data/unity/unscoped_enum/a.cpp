/*
 * Speed is unscoped, so Fast (0) and Slow (1) are names in kq::detail itself.
 */
namespace kq::detail {
enum Speed { Fast, Slow };
}
