// Profile files read and written the way the Windows profile functions treat them: the flash
// list, the yield counters, the window layout file and the files of the INI tree editor.
//
// Unlike the settings engine (IniText.h) this reader compares section and key names without
// regard to case, drops blanks around names and values, strips one pair of matching quotes
// around a value, skips ";" comment lines, and answers a missing key with the caller's default.
// The first section of a name and the first key of a name within it answer; later duplicates are
// kept in the file but never read. Lines are 8-bit text, read by the file's line end and saved
// with it (IniText.h, WithLfLineEnds, IniLineEndOf). A UTF-8 byte-order mark at the start is
// skipped, and kept on saving. A section runs from its header to the next line that opens with
// "[": blank lines belong to it.
// A line that starts with "[" but is not a whole "[name]" header ends the section above it and
// starts none, as in the settings engine (IniLineEndsSection).
//
// Edits change the text held in memory, keeping every other line (comments included) as it
// stands; Save writes the whole text through an atomic save.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KQLib/records/KQTypes.h"

class ProfileIni {
public:
    // Longest value a read returns (the profile functions' buffer of 2,048 bytes).
    static constexpr size_t kMaxValue = 2047;

    ProfileIni() = default;
    // Reads the file at path; a file that cannot be read gives an empty profile (every read
    // answers its default), as the profile functions do. exists() tells which it was. Only a
    // regular file is read, opened without blocking; one larger than kMaxIniFileBytes is not read
    // (tooLarge(), and Save refuses to write over it).
    explicit ProfileIni(std::string path);

    const std::string& path() const { return path_; }
    bool exists() const { return exists_; }
    bool tooLarge() const { return tooLarge_; }
    // Why a file that is there was not read (too large, UTF-16 text, no access); empty when it was
    // read or is missing. Save refuses to write over such a file.
    const std::string& notRead() const { return notRead_; }

    // Replaces the content with text (tests, files already read).
    void SetText(std::string_view text);
    // The content as it would be saved (each line ended by the file's line end, CR LF for a new file).
    std::string Text() const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // The value of key in section, or def when either is missing.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // The value as the settings engine reads it (IniText.h): everything after the "=", blanks, quotes
    // and a remark after it included; def when the section or key is missing.
    std::string ReadValueAsWritten(std::string_view section, std::string_view key,
                                   std::string_view def) const;
    // The value as a number (decimal, or hexadecimal after "0x", "x" or "$"), or def when it is
    // missing or not a number.
    i32 ReadInteger(std::string_view section, std::string_view key, i32 def) const;
    // The first line that opens with "[" but is no header (IniLineEndsSection, not a whole "[name]"
    // line): it ends the section above it, and no section reads the lines below it. Its number from 1
    // and the line; nothing when there is none.
    std::optional<std::pair<size_t, std::string>> FirstBrokenHeader() const;
    // Section names in file order (each name once).
    std::vector<std::string> ReadSections() const;
    // Key names of a section in file order (each name once).
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Key names of a section in file order, one per key line: a key written twice is listed twice.
    std::vector<std::string> ReadSectionKeyLines(std::string_view section) const;

    // Sets key to value: every line of the key in every section of that name is rewritten (the
    // engine reads one, and no stale copy is left); a new key goes after the last
    // key line of the section; a new section goes at the end of the text. A section, key or value
    // holding CR, LF or a zero byte is refused (false, logged, nothing changes).
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, i32 value);
    // Removes every line of key in every section of that name.
    void DeleteKey(std::string_view section, std::string_view key);
    // Removes the first section of that name with all its lines.
    void EraseSection(std::string_view section);

    // Writes the text to path() (or to path when given) whole, replacing the old file only once
    // complete. False (and error set) when the file could not be written; the old one then stays.
    [[nodiscard]] bool Save(std::string* error = nullptr) const;
    [[nodiscard]] bool SaveAs(const std::string& path, std::string* error = nullptr) const;

private:
    struct SectionSpan {
        size_t header;  // index of the "[name]" line
        size_t end;     // one past its last line
    };

    std::optional<SectionSpan> FindSection(std::string_view section) const;
    // Calls fn for every section of that name, the repeated ones too, in file order, until it returns false.
    void ForEachSectionNamed(std::string_view section,
                             const std::function<bool(const SectionSpan&)>& fn) const;
    std::optional<size_t> FindKey(const SectionSpan& s, std::string_view key) const;

    std::string path_;
    bool exists_ = false;
    bool hasBom_ = false;
    std::string lineEnd_ = "\r\n";
    // The text's last line as read when it had no line end: kept so while it stays the last line.
    std::optional<std::string> openLastLine_;
    bool tooLarge_ = false;
    std::string notRead_;
    std::vector<std::string> lines_;
};
