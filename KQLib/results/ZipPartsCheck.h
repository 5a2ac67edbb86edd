// Reading back a written .xlsx (a zip of XML parts) before it takes its name: the spreadsheet
// library writes each part to a temporary file and does not see a write of it fail, so a part cut
// short (a full disk) goes into a zip that is itself whole. Every part is read back and checked:
// inflated whole to its stated size and checksum, and each XML part ending its root element.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace results
