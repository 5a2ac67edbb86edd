// The fields of one line of a tab-separated report ("_TotalResult.ms1"), for the tests that read
// what a reader printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The tab-separated fields of the line of `text` that starts at `at` (up to its '\r').
inline std::vector<std::string> TabFields(const std::string& text, size_t at) {
    std::vector<std::string> fields(1);
    for (const char k : text.substr(at, text.find('\r', at) - at))
        if (k == '\t')
            fields.emplace_back();
        else
            fields.back() += k;
    return fields;
}

}  // namespace testsupport
