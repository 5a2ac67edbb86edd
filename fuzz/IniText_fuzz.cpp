// Fuzzes the INI text engine: any text as the settings, parameter or timing text, then lookups
// of every kind and a rebuild. Nothing may crash, read out of bounds or loop.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KQLib/settings/IniText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The first line names the section and key to look up; the rest is the text.
    const size_t nl = text.find('\n');
    std::string probe = nl == std::string::npos ? text : text.substr(0, nl);
    const size_t eq = probe.find('=');
    std::string section = probe.substr(0, eq == std::string::npos ? probe.size() : eq);
    std::string key = eq == std::string::npos ? "K" : probe.substr(eq + 1);
    section = section.substr(0, section.find('\0'));
    key = key.substr(0, key.find('\0'));

    SetIniText(IniTextId::Setting, text);
    SetIniText(IniTextId::Para, text);
    char buf[16];
    IniGetInt(section.c_str(), key.c_str(), 1, "VARODE.ini");
    IniGetHex(section.c_str(), key.c_str(), 2, "Para_1.ini");
    IniGetHexOrDec(section.c_str(), key.c_str(), 3, "VARODE.ini");
    IniGetInt64(section.c_str(), key.c_str(), 4);
    IniGetString(section.c_str(), key.c_str(), "default", buf, sizeof buf, "VARODE.ini");
    IniSectionExists(section.c_str(), "VARODE.ini");
    IniSetString(section.c_str(), key.c_str(), "value");
    // A rebuilt text must answer the key it was given.
    // (A key starting with "[" would read as a header, so it is no key; a section name holding a
    // bracket, or a name with blanks at either end, is none the tool uses: its line reads as
    // another name.)
    const auto blankAtAnEnd = [](const std::string& s) {
        return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
    };
    if (!key.empty() && key[0] != '[' && key.find_first_of("\n\r=") == std::string::npos &&
        section.find_first_of("\n\r[]") == std::string::npos && !blankAtAnEnd(section) &&
        !blankAtAnEnd(key)) {
        std::string v = IniGetText(section.c_str(), key.c_str(), "", IniTextId::Setting);
        if (v != "value") __builtin_trap();
    }
    // The fast rebuild of an LF-only text must give what the line-by-line rebuild gives.
    std::string normal;
    for (char c : text.substr(0, text.find('\0')))
        if (c != '\r') normal += c;
    if (!normal.empty() && normal.back() != '\n') normal += '\n';
    std::string bySplice, byLines;
    if (ini_detail::RebuildBySplice(normal, bySplice, section.c_str(), key.c_str(), "v")) {
        ini_detail::RebuildByLines(normal, byLines, section.c_str(), key.c_str(), "v");
        if (bySplice != byLines) __builtin_trap();
    }
    // A text in any other form is set as the text the line-by-line rebuild reads: the splice of that
    // must give what the line-by-line rebuild of the text itself gives.
    std::string asRead, fromRead, fromText;
    ini_detail::LinesAsReadInto(text, asRead);
    if (!asRead.empty() && ini_detail::RebuildBySplice(asRead, fromRead, section.c_str(), key.c_str(), "v")) {
        ini_detail::RebuildByLines(text, fromText, section.c_str(), key.c_str(), "v");
        if (fromRead != fromText) __builtin_trap();
    }
    LineLength(text.c_str());
    return 0;
}
