#include "KQLib/settings/ProfileIni.h"

#include <filesystem>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StrToInt.h"
#include "platform/FileSave.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// The name of a "[name]" line, or nothing when the line is no whole section header (a line that
// starts with "[" but does not end with "]" is no line of any kind).
// The header rule of the settings engine (IniHeaderName), for every reader and writer alike: "[" in
// the first column, nothing but blanks after the "]". An indented header, or one with a remark
// after it, starts no section (and ends the one above it).
std::optional<std::string_view> SectionName(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view name;
    if (!IniHeaderName(line, &name)) return std::nullopt;
    return name;
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// The key and raw value of a "key=value" line; nothing for comments, headers and other lines.
std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    const std::string_view t = Trim(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trim(t.substr(0, eq));
    if (key.empty()) return std::nullopt;
    return KeyLine{key, Trim(t.substr(eq + 1))};
}

std::string_view Unquote(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

ProfileIni::ProfileIni(std::string path) : path_(std::move(path)) {
    std::string content;
    switch (ReadStationFile(path_, kMaxIniFileBytes, content)) {
        case StationFileRead::Whole:
            exists_ = true;
            if (LooksLikeUtf16(content)) {
                // Read byte by byte it would hold no line of its own; nothing of it is read or saved over.
                notRead_ = "it is UTF-16 text";
                DebugLogPrint("%s is UTF-16 text; it is not read\n", path_.c_str());
                return;
            }
            SetText(content);
            return;
        case StationFileRead::TooLarge:
            // Larger than any profile file is: nothing of it is read, and nothing is saved over it.
            exists_ = true;
            tooLarge_ = true;
            notRead_ = "it is larger than 1 MB";
            DebugLogPrint("%s is larger than %zu bytes; it is not read\n", path_.c_str(), kMaxIniFileBytes);
            return;
        case StationFileRead::Unreadable:
        case StationFileRead::NotRegular: {
            std::error_code ec;
            if (std::filesystem::exists(path_, ec)) notRead_ = "it cannot be read";
            return;
        }
    }
}

void ProfileIni::SetText(std::string_view text) {
    lines_.clear();
    hasBom_ = text.starts_with(kUtf8ByteOrderMark);
    if (hasBom_) text.remove_prefix(kUtf8ByteOrderMark.size());
    lineEnd_ = IniLineEndOf(text);
    const std::string lf = WithLfLineEnds(text);
    const std::string_view all = lf;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t nl = all.find('\n', pos);
        if (nl == std::string_view::npos) nl = all.size();
        lines_.emplace_back(all.substr(pos, nl - pos));
        pos = nl + 1;
    }
    openLastLine_.reset();
    if (!all.empty() && all.back() != '\n') openLastLine_ = lines_.back();
}

std::string ProfileIni::Text() const {
    std::string out(hasBom_ ? kUtf8ByteOrderMark : std::string_view());
    for (const std::string& l : lines_) {
        out += l;
        out += lineEnd_;
    }
    if (openLastLine_ && !lines_.empty() && lines_.back() == *openLastLine_)
        out.resize(out.size() - lineEnd_.size());
    return out;
}

std::optional<ProfileIni::SectionSpan> ProfileIni::FindSection(std::string_view section) const {
    std::optional<SectionSpan> first;
    ForEachSectionNamed(section, [&](const SectionSpan& span) {
        first = span;
        return false;
    });
    return first;
}

std::optional<size_t> ProfileIni::FindKey(const SectionSpan& s, std::string_view key) const {
    const std::string_view want = Trim(key);
    for (size_t i = s.header + 1; i < s.end; ++i) {
        const auto kl = ParseKeyLine(lines_[i]);
        if (kl && SameName(kl->key, want)) return i;
    }
    return std::nullopt;
}

bool ProfileIni::SectionExists(std::string_view section) const {
    return FindSection(section).has_value();
}

bool ProfileIni::ValueExists(std::string_view section, std::string_view key) const {
    const auto s = FindSection(section);
    return s && FindKey(*s, key);
}

std::string ProfileIni::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
    const auto s = FindSection(section);
    const auto k = s ? FindKey(*s, key) : std::nullopt;
    std::string_view value = def;
    if (k) value = Unquote(ParseKeyLine(lines_[*k])->value);
    return std::string(value.substr(0, kMaxValue));
}

std::string ProfileIni::ReadValueAsWritten(std::string_view section, std::string_view key,
                                           std::string_view def) const {
    const auto s = FindSection(section);
    const auto k = s ? FindKey(*s, key) : std::nullopt;
    if (!k) return std::string(def);
    const std::string& line = lines_[*k];
    return line.substr(line.find('=') + 1);
}

i32 ProfileIni::ReadInteger(std::string_view section, std::string_view key, i32 def) const {
    if (!ValueExists(section, key)) return def;
    return StrToIntChecked(ReadString(section, key, "")).value_or(def);
}

std::vector<std::string> ProfileIni::ReadSections() const {
    std::vector<std::string> names;
    for (const std::string& l : lines_) {
        const auto name = SectionName(l);
        if (!name) continue;
        bool seen = false;
        for (const std::string& n : names) seen = seen || SameName(n, *name);
        if (!seen) names.emplace_back(*name);
    }
    return names;
}

std::vector<std::string> ProfileIni::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    const auto s = FindSection(section);
    if (!s) return keys;
    for (size_t i = s->header + 1; i < s->end; ++i) {
        const auto kl = ParseKeyLine(lines_[i]);
        if (!kl) continue;
        bool seen = false;
        for (const std::string& k : keys) seen = seen || SameName(k, kl->key);
        if (!seen) keys.emplace_back(kl->key);
    }
    return keys;
}

std::vector<std::string> ProfileIni::ReadSectionKeyLines(std::string_view section) const {
    std::vector<std::string> keys;
    const auto s = FindSection(section);
    if (!s) return keys;
    for (size_t i = s->header + 1; i < s->end; ++i)
        if (const auto kl = ParseKeyLine(lines_[i])) keys.emplace_back(kl->key);
    return keys;
}

bool ProfileIni::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Each becomes part of one line of the file: a line end would make lines of its own, and a
    // zero byte would end the text for the settings engine.
    constexpr std::string_view kLineBreakers("\r\n\0", 3);
    for (std::string_view part : {section, key, value}) {
        if (part.find_first_of(kLineBreakers) == std::string_view::npos) continue;
        DebugLogPrint("ProfileIni: a line end or zero byte in a section, key or value; not written (%s)\n",
                      path_.c_str());
        return false;
    }
    std::string line = std::string(Trim(key)) + "=" + std::string(value);
    const auto s = FindSection(section);
    if (!s) {
        lines_.push_back("[" + std::string(Trim(section)) + "]");
        lines_.push_back(std::move(line));
        return true;
    }
    if (FindKey(*s, key)) {
        // Every line of the key, under every header of the section's name: the engine reads the
        // first, and a copy left stale would be read once the first is gone, or stop START as a
        // key written twice with two values.
        ForEachSectionNamed(section, [&](const SectionSpan& span) {
            for (size_t i = span.header + 1; i < span.end; ++i)
                if (const auto kl = ParseKeyLine(lines_[i]); kl && SameName(kl->key, Trim(key)))
                    lines_[i] = line;
            return true;
        });
        return true;
    }
    // After the last line of the section that is not blank, so the blank line that usually
    // separates sections stays in front of the next one.
    size_t at = s->end;
    while (at > s->header + 1 && Trim(lines_[at - 1]).empty()) --at;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    return true;
}

bool ProfileIni::WriteInteger(std::string_view section, std::string_view key, i32 value) {
    return WriteString(section, key, std::to_string(value));
}

void ProfileIni::DeleteKey(std::string_view section, std::string_view key) {
    const std::string_view want = Trim(key);
    // Under every header of the name; from the last section up, so that the spans found stay valid.
    std::vector<SectionSpan> spans;
    ForEachSectionNamed(section, [&](const SectionSpan& span) {
        spans.push_back(span);
        return true;
    });
    for (auto s = spans.rbegin(); s != spans.rend(); ++s)
        for (size_t i = s->end; i-- > s->header + 1;) {
            const auto kl = ParseKeyLine(lines_[i]);
            if (kl && SameName(kl->key, want)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
        }
}

std::optional<std::pair<size_t, std::string>> ProfileIni::FirstBrokenHeader() const {
    for (size_t i = 0; i < lines_.size(); ++i)
        if (IniLineEndsSection(lines_[i]) && !SectionName(lines_[i])) return std::make_pair(i + 1, lines_[i]);
    return std::nullopt;
}

void ProfileIni::ForEachSectionNamed(std::string_view section,
                                     const std::function<bool(const SectionSpan&)>& fn) const {
    const std::string_view want = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i]);
        if (!name || !SameName(*name, want)) continue;
        // To the next line that opens with "[", as the settings engine reads a section.
        size_t end = i + 1;
        while (end < lines_.size() && !IniLineEndsSection(lines_[end])) ++end;
        if (!fn(SectionSpan{i, end})) return;
        i = end - 1;
    }
}

void ProfileIni::EraseSection(std::string_view section) {
    const auto s = FindSection(section);
    if (!s) return;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(s->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(s->end));
}

bool ProfileIni::Save(std::string* error) const {
    if (tooLarge_) {
        if (error) *error = "the file is larger than 1 MB and was not read";
        return false;
    }
    // Saving what was read of a file not read would replace the file with next to nothing.
    if (!notRead_.empty()) {
        if (error) *error = "the file was not read (" + notRead_ + ")";
        return false;
    }
    return SaveAs(path_, error);
}

bool ProfileIni::SaveAs(const std::string& path, std::string* error) const {
    if (path.empty()) {
        if (error) *error = "no file name";
        return false;
    }
    return platform::SaveFileAtomically(path, Text(), error);
}
