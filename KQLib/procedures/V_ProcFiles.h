// Input files that the loader-block pages carry: read whole, with the size checked against the
// room the page gives them before anything is copied.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "KQLib/records/KQTypes.h"

enum class InputFile { Ok, Missing, TooLarge };

// Reads the whole file into out when it holds at most maxBytes bytes.
InputFile ReadInputFile(const std::filesystem::path& path, size_t maxBytes, std::vector<u8>& out);
// Reads the first bytes of the file into out, at most maxBytes (the whole file when it is
// shorter); Missing when it cannot be read.
InputFile ReadInputFileHead(const std::filesystem::path& path, size_t maxBytes, std::vector<u8>& out);
// A file named relative to the program folder ("DAT/...").
std::filesystem::path ProgramFile(const char* relative);
