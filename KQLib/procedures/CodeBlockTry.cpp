#include "KQLib/procedures/CodeBlockTry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/log/DebugLog.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace {

namespace fs = std::filesystem;

enum Key { kPort, kSerial, kWwn, kDriveSerial, kDriveWwn, kIndex, kFolder, kKeyCount };
constexpr const char* kKeys[kKeyCount] = {"Port",     "SerialNumber", "WWN",   "DriveSerialNumber",
                                          "DriveWWN", "Index",        "Folder"};
constexpr size_t kMaxRecordBytes = 16 * 1024;
constexpr std::string_view kRecordPrefix = "CB_Try_", kRecordSuffix = ".txt";

fs::path RawDataFolder() {
    return platform::JoinUnder(platform::ProgramFolder(), "Raw_Data");
}

std::string Escape(std::string_view v) {
    std::string out;
    for (const char c : v) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && c != '%') {
            out += c;
        } else {
            char e[4];
            std::snprintf(e, sizeof e, "%%%02X", b);
            out += e;
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '%') {
            out += v[i];
            continue;
        }
        if (i + 2 >= v.size() || HexDigit(v[i + 1]) < 0 || HexDigit(v[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(HexDigit(v[i + 1]) * 16 + HexDigit(v[i + 2]));
        i += 2;
    }
    return out;
}

// The serial number as a line shows it: without the blanks that pad it to 20 characters.
std::string Shown(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

std::optional<std::string> ReadRecordText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxRecordBytes) return std::nullopt;
    return text;
}

bool SameDrive(const CodeBlockTry& t, const std::string& serial, const std::string& wwn) {
    return t.serial == serial && t.wwn == wwn;
}

// Every record file under "Raw_Data" with its record (the records of earlier versions included).
struct RecordFile {
    fs::path file;
    fs::file_time_type time;
    CodeBlockTry record;
};
std::vector<RecordFile> RecordFiles() {
    std::vector<RecordFile> out;
    std::error_code ec;
    for (fs::directory_iterator it(RawDataFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= kRecordPrefix.size() + kRecordSuffix.size() || name.rfind(kRecordPrefix, 0) != 0 ||
            name.compare(name.size() - kRecordSuffix.size(), kRecordSuffix.size(), kRecordSuffix) != 0)
            continue;
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc)) continue;
        const std::optional<std::string> text = ReadRecordText(it->path());
        std::optional<CodeBlockTry> t = text ? ParseCodeBlockTry(*text) : std::nullopt;
        if (!t) {
            DebugLogPrint("%s is not a record of a try: not used\n", it->path().c_str());
            continue;
        }
        const fs::file_time_type time = fs::last_write_time(it->path(), fileEc);
        out.push_back({it->path(), fileEc ? fs::file_time_type::min() : time, std::move(*t)});
    }
    return out;
}

// The operator's word where the tool cannot tell: is the port's drive the recorded one? Without a
// window the answer is No.
bool OperatorTakesFor(u8 port, const CodeBlockTry& t, bool named, const std::string& serial) {
    platform::PromptQuestion q;
    q.caption = "Keep Info";
    q.text =
        "Port " + std::to_string(port + 1) + ": the drive holds no system code page, and " +
        (named ? "the try that left the drive below unfinished could not read that drive's identity (this "
                 "drive is named '" +
                     Shown(serial) + "')"
               : std::string("its identity cannot be read here (no IDENTIFY passes the bridge)")) +
        ".\nA try on port " + std::to_string(t.port + 1) + " left the drive " + Shown(t.serial) + " (WWN " +
        t.wwn + ") unfinished; its backup is " + CodeBlockTryIndex(t).string() +
        ".\nIs this that drive? Write it with that drive's serial number and WWN?";
    q.buttons = platform::PromptButtons::YesNo;
    q.icon = platform::PromptIcon::Warning;
    q.defaultAnswer = platform::PromptAnswer::No;
    return platform::prompt().Ask(q) == platform::PromptAnswer::Yes;
}

// The recorded drive's backup, whole and carrying the recorded identity.
std::optional<CodeBlockBackup> TakeRecorded(const CodeBlockTry& t, std::string& why, fs::path* index) {
    const fs::path file = CodeBlockTryIndex(t);
    std::string load;
    std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(file, true, load);
    if (!b || IdentifySerial(b->keep.identify) != t.serial || IdentifyWwn(b->keep.identify) != t.wwn) {
        why = "the drive holds no system code page, and the backup " + file.string() + " of the drive " +
              Shown(t.serial) + ", which an earlier try left unfinished, is not whole: " +
              (b ? std::string("it names another drive") : load);
        return std::nullopt;
    }
    if (index) *index = file;
    return b;
}

}  // namespace

fs::path CodeBlockTryFile(const std::string& serial, const std::string& wwn) {
    // The name keeps what a file name may hold of the identity; the check tells apart two drives
    // whose names would be the same without the rest.
    u32 check = 2166136261u;
    for (const char c : serial + '\n' + wwn) check = (check ^ static_cast<unsigned char>(c)) * 16777619u;
    char tail[16];
    std::snprintf(tail, sizeof tail, "_%08X", check);
    return RawDataFolder() / (std::string(kRecordPrefix) + platform::SafeFileNamePart(Shown(serial)) + "_" +
                              platform::SafeFileNamePart(wwn) + tail + std::string(kRecordSuffix));
}

std::string CodeBlockTryText(const CodeBlockTry& t) {
    const std::string values[] = {std::to_string(t.port + 1), t.serial, t.wwn, t.driveSerial, t.driveWwn,
                                  t.index.generic_string()};
    std::string out;
    for (size_t i = 0; i < std::size(values); ++i)
        out += std::string(kKeys[i]) + "=" + Escape(values[i]) + "\n";
    return out;
}

std::optional<CodeBlockTry> ParseCodeBlockTry(const std::string& text) {
    std::array<std::optional<std::string>, kKeyCount> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string_view key(line.data(), eq);
        size_t k = 0;
        while (k < kKeyCount && key != kKeys[k]) ++k;
        if (k == kKeyCount || values[k]) return std::nullopt;
        values[k] = Unescape(std::string_view(line).substr(eq + 1));
        if (!values[k]) return std::nullopt;
    }
    for (int k = kPort; k <= kDriveWwn; ++k)
        if (!values[static_cast<size_t>(k)]) return std::nullopt;
    // The backup's index file, or (a record of an earlier version) its folder, not both.
    if (values[kIndex].has_value() == values[kFolder].has_value()) return std::nullopt;
    CodeBlockTry t;
    const std::string& port = *values[kPort];
    if (port.empty() || port.size() > 3 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(port);
    if (n < 1 || n > kMaxPorts) return std::nullopt;
    t.port = static_cast<u8>(n - 1);
    t.serial = *values[kSerial];
    t.wwn = *values[kWwn];
    t.driveSerial = *values[kDriveSerial];
    t.driveWwn = *values[kDriveWwn];
    // A record of an earlier version named the folder; its index file carries the port's number.
    t.index = values[kIndex]             ? fs::path(*values[kIndex])
              : values[kFolder]->empty() ? fs::path()
                                         : fs::path(*values[kFolder]) / CodeBlockIndexName(t.port);
    if (t.index.empty() || t.serial.empty()) return std::nullopt;
    return t;
}

fs::path CodeBlockTryIndex(const CodeBlockTry& t) {
    if (t.index.is_absolute()) return t.index;
    return platform::JoinUnder(RawDataFolder(), t.index.generic_string());
}

fs::path CodeBlockTryIndexName(const fs::path& indexFile) {
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(indexFile, ec), ec);
    if (ec) return indexFile;
    const fs::path root = fs::weakly_canonical(RawDataFolder(), ec);
    if (ec) return file;
    const fs::path inside = file.lexically_relative(root);
    if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return file;
    return inside;
}

bool SaveCodeBlockTry(const CodeBlockTry& t, std::string* error) {
    const fs::path file = CodeBlockTryFile(t.serial, t.wwn);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    return platform::SaveFileAtomically(file.string(), CodeBlockTryText(t), error);
}

std::vector<CodeBlockTry> UnfinishedCodeBlockTries(u8 port) {
    std::vector<RecordFile> files = RecordFiles();
    std::sort(files.begin(), files.end(), [port](const RecordFile& a, const RecordFile& b) {
        const bool ownA = a.record.port == port, ownB = b.record.port == port;
        if (ownA != ownB) return ownA;
        return a.time != b.time ? a.time > b.time : a.file < b.file;
    });
    std::vector<CodeBlockTry> out;
    for (RecordFile& f : files) {
        // A drive recorded twice (by an earlier version too) is one unfinished drive.
        const bool seen = std::any_of(out.begin(), out.end(), [&](const CodeBlockTry& t) {
            return SameDrive(t, f.record.serial, f.record.wwn);
        });
        if (!seen) out.push_back(std::move(f.record));
    }
    return out;
}

std::optional<CodeBlockTry> LoadCodeBlockTry(const std::string& serial, const std::string& wwn) {
    for (RecordFile& f : RecordFiles())
        if (SameDrive(f.record, serial, wwn)) return std::move(f.record);
    return std::nullopt;
}

void ForgetCodeBlockTry(const std::string& serial, const std::string& wwn) {
    std::error_code ec;
    fs::remove(CodeBlockTryFile(serial, wwn), ec);
    for (const RecordFile& f : RecordFiles())
        if (SameDrive(f.record, serial, wwn)) fs::remove(f.file, ec);
}

bool DiagnosticIdentity(u8 port, std::string& serial, std::string& wwn) {
    serial.clear();
    wwn.clear();
    std::array<u8, 512> id{};
    if (!VP_IdentifyDevice(port, id.data(), 1)) return false;
    const std::string s = IdentifySerial(id);
    // A serial number of blanks or zeros names nobody.
    if (s.find_first_not_of(std::string_view(" \0", 2)) == std::string::npos) return false;
    serial = s;
    wwn = IdentifyWwn(id);
    return true;
}

std::optional<CodeBlockBackup> CutDriveBackup(u8 port, std::string& why, fs::path* index) {
    const std::vector<CodeBlockTry> tries = UnfinishedCodeBlockTries(port);
    if (tries.empty()) {
        why = "the drive holds no system code page, and no earlier try left a drive unfinished";
        return std::nullopt;
    }
    std::string serial, wwn;
    const bool named = DiagnosticIdentity(port, serial, wwn);
    // The drive the diagnostic program names as it named a recorded one.
    if (named)
        for (const CodeBlockTry& t : tries)
            if (!t.driveSerial.empty() && t.driveSerial == serial && t.driveWwn == wwn) {
                DebugLogPrint("[%d] the drive is %s, which a try on port %d left unfinished\n", port + 1,
                              Shown(t.serial).c_str(), t.port + 1);
                return TakeRecorded(t, why, index);
            }
    // An identity that could not be read, here or when the record was made, matches nothing by
    // itself: the operator may know the drive.
    std::vector<const CodeBlockTry*> unnamed;
    for (const CodeBlockTry& t : tries)
        if (!named || t.driveSerial.empty()) unnamed.push_back(&t);
    for (const CodeBlockTry* t : unnamed)
        if (OperatorTakesFor(port, *t, named, serial)) {
            DebugLogPrint(
                "[%d] the operator takes the drive for %s, which a try on port %d left unfinished\n",
                port + 1, Shown(t->serial).c_str(), t->port + 1);
            return TakeRecorded(*t, why, index);
        }
    if (unnamed.empty()) {
        why =
            "the drive holds no system code page, and it is none of the drives an earlier try left "
            "unfinished: the diagnostic program names it '" +
            Shown(serial) + "' '" + wwn + "', not as it named ";
        for (size_t i = 0; i < tries.size(); ++i)
            why += (i ? ", " : "") + Shown(tries[i].serial) + " ('" + Shown(tries[i].driveSerial) + "' '" +
                   tries[i].driveWwn + "')";
        return std::nullopt;
    }
    const CodeBlockTry& t = *unnamed.front();
    why = "the drive holds no system code page, and " +
          (named ? "the try on port " + std::to_string(t.port + 1) + " that left " + Shown(t.serial) +
                       " unfinished could not read that drive's identity (no IDENTIFY passed its bridge)"
                 : std::string("its identity cannot be read (no IDENTIFY passes the port's bridge)")) +
          ": it is not taken for " + Shown(t.serial) + " (WWN " + t.wwn + ")" +
          (unnamed.size() > 1 ? " nor " + std::to_string(unnamed.size() - 1) + " other unfinished drive(s)"
                              : std::string()) +
          ". To bring " + Shown(t.serial) + " back, restore it with \" Load FW From \" and " +
          CodeBlockTryIndex(t).string() + ", or rewrite it in the window and confirm it is that drive";
    return std::nullopt;
}

bool CodeBlock_WriteRecorded(u8 port, const CodeBlockBackup& backup, const fs::path& indexFile,
                             const CodeBlockWriteOptions& options, std::string* why) {
    CodeBlockTry t;
    t.port = port;
    t.serial = IdentifySerial(backup.keep.identify);
    t.wwn = IdentifyWwn(backup.keep.identify);
    DiagnosticIdentity(port, t.driveSerial, t.driveWwn);
    t.index = CodeBlockTryIndexName(indexFile);
    const fs::path file = CodeBlockTryFile(t.serial, t.wwn);
    const std::optional<std::string> before = ReadRecordText(file);
    std::string error;
    if (!SaveCodeBlockTry(t, &error)) {
        // Without it a cut single copy could not be brought back: nothing is erased.
        if (why) *why = "the record of this try could not be saved: " + error;
        DebugLogPrint("FAILED(CodeBlock_WriteRecorded): %s not saved: %s\n", file.c_str(), error.c_str());
        return false;
    }
    bool touched = false;
    const bool ok = CodeBlock_WritePage(port, backup, options, why, &touched);
    if (ok) {
        // The drive is whole: no record of it stays, whichever port or version made it.
        ForgetCodeBlockTry(t.serial, t.wwn);
    } else if (!touched) {
        // The drive is as it was: an earlier record of it, if any, still holds.
        std::error_code ec;
        if (before)
            platform::SaveFileAtomically(file.string(), *before, &error);
        else
            fs::remove(file, ec);
    }
    return ok;
}
