// The program folder and paths under it. Settings files name files relative to the program's
// own folder with Windows separators; here "\" becomes "/" and each name is looked up without
// regard to case, so a station folder copied from a Windows machine works as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The folder the program treats as its own (the station folder on a test station): the folder
// of the executable unless SetProgramFolder chose another.
std::filesystem::path ProgramFolder();
void SetProgramFolder(const std::filesystem::path& folder);

// Joins a stored relative name (with "/" or "\" separators) under base, matching each part
// case-insensitively against what exists; parts that do not exist are kept as written.
// ".." parts are refused (nullopt-like empty path), so the result always stays inside base.
std::filesystem::path JoinUnder(const std::filesystem::path& base, std::string_view relative);

// "\" to "/".
std::string ToSlashes(std::string_view name);

// A part of a file name built from outside data (a serial number, a NAND index): only
// [A-Za-z0-9._-] is kept and a part of only dots becomes underscores, so the name cannot leave
// its folder.
std::string SafeFileNamePart(std::string_view text);

// True when name is an absolute path (starts with "/").
bool IsAbsolutePath(std::string_view name);

}  // namespace platform
