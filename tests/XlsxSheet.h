// Reading back the first sheet of an .xlsx file the tool wrote (its zip and the sheet's XML), for the
// tests of the analysis workbook.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "KQLib/results/ZipPartsCheck.h"
#include "TestSupport.h"

namespace testsupport {

// The text a command prints.
inline std::string Run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}

// The first sheet of an .xlsx: cell reference ("A1") to its text, shared strings resolved.
struct Sheet {
    std::map<std::string, std::string> cells;
    std::map<int, double> widths;  // column (1-based) to width
};
inline Sheet ReadSheet(const std::filesystem::path& xlsx) {
    const std::string zip = ReadFile(xlsx);
    std::string sheet, strings;
    // A part missing or not whole reads as empty (ZipPart leaves it so): the checks on its cells
    // then fail.
    static_cast<void>(results::ZipPart(zip, "xl/worksheets/sheet1.xml", sheet));
    static_cast<void>(results::ZipPart(zip, "xl/sharedStrings.xml", strings));
    std::vector<std::string> shared;
    const std::regex si("<si><t[^>]*>([^<]*)</t></si>");
    for (std::sregex_iterator it(strings.begin(), strings.end(), si), end; it != end; ++it)
        shared.push_back((*it)[1]);
    Sheet out;
    const std::regex cell("<c r=\"([A-Z]+[0-9]+)\"( t=\"s\")?[^>]*><v>([^<]*)</v></c>");
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), cell), end; it != end; ++it) {
        const std::string v = (*it)[3];
        out.cells[(*it)[1]] = (*it)[2].matched ? shared.at(std::stoul(v)) : v;
    }
    const std::regex col("<col min=\"([0-9]+)\" max=\"[0-9]+\" width=\"([0-9.]+)\"");
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), col), end; it != end; ++it)
        out.widths[std::stoi((*it)[1])] = std::stod((*it)[2]);
    return out;
}

}  // namespace testsupport
