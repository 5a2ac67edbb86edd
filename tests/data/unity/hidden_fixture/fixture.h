/*
 * A namespace-level constexpr has internal linkage, so several source files can include it.
 */
#pragma once
namespace loadertest {
constexpr int kPort = 3;
}
