// Reading back a written .xlsx (a zip of XML parts) before it takes its name: the spreadsheet
// library writes each part to a temporary file and does not see a write of it fail, so a part cut
// short (a full disk) goes into a zip that is itself whole. Every part is read back and checked:
// inflated whole to its stated size and checksum, and each XML part ending its root element.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace results {

// True when every part of the zip in bytes is whole; false with why naming the first part that is
// not (or what of the zip cannot be read).
[[nodiscard]] bool ZipPartsWhole(std::string_view bytes, std::string& why);
// The part `name` of the zip in bytes, inflated and checked as above (its stated size and
// checksum); false, part empty, where the zip has no such part or it does not read back whole.
[[nodiscard]] bool ZipPart(std::string_view bytes, std::string_view name, std::string& part);
// Whether text is one XML element from its start tag to its end tag (a declaration, comments and
// blanks around it aside): what a cut part never is.
bool XmlDocumentWhole(std::string_view text);
// The names of the zip's parts in the order of its directory; empty when the directory cannot be read.
std::vector<std::string> ZipPartNames(std::string_view bytes);
// Whether the content types part (bytes of "[Content_Types].xml") gives a type to every part named:
// a relationships part by its extension, every other by its own name. False, why naming the first
// part without one.
bool ContentTypesNameEveryPart(std::string_view types, const std::vector<std::string>& parts,
                               std::string& why);

// One cell of a sheet as written: a text (a shared string, resolved) or a number.
struct SheetCell {
    bool isText = false;
    std::string text;
    double number = 0;
    bool operator==(const SheetCell&) const = default;
};
// A sheet's cells by (row, column), each from 0.
using SheetCells = std::map<std::pair<uint32_t, uint32_t>, SheetCell>;
// "A1" for (0, 0).
std::string CellName(uint32_t row, uint32_t column);
// The cells and rows of a sheet part (sheet) whose texts stand in its shared-strings part (strings),
// read as the parts say them: each part whole XML, the strings as many as they state, every row in
// order with its own cells, every cell with its value (a number, or the index of a shared string
// there is). False, why said, at the first thing that does not read.
bool ReadSheetCells(std::string_view sheet, std::string_view strings, SheetCells& cells,
                    std::set<uint32_t>& rows, std::string& why);

}  // namespace results
