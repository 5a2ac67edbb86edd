// Saving files that hold state: the new content goes to a temporary file beside the old one,
// which replaces the old file only once it is complete, so a failed save never leaves a cut file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// True when the whole content reached path. On failure the old file is unchanged and error
// (when given) says why.
bool SaveFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

// Tests: a hook asked before each chunk is written, with the bytes written so far; returning
// false makes the write fail there, as a full disk would. nullptr removes it.
void SetSaveFaultHook(std::function<bool(size_t written)> hook);

}  // namespace platform
