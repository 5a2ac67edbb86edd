// The scramble of the values of the sorting settings file "DAT/mem.ini": character p of a value
// is stored raised, modulo 256, by the code of key digit p mod 10. It only keeps the retry tables
// from being read at a glance; it protects nothing. Values of one character are stored as they
// are. The key is shared with the tool that writes the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::string_view kSortIniScrambleKey = "7305194862";

std::string UnscrambleSortValue(std::string_view stored);
// nullopt when the stored form would hold a line end or a zero byte, which the file cannot carry.
std::optional<std::string> ScrambleSortValue(std::string_view plain);
