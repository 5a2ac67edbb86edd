#include "KQLib/procedures/CodeBlockTry.h"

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

namespace {

namespace fs = std::filesystem;

constexpr const char* kKeys[] = {"Port", "SerialNumber", "WWN", "DriveSerialNumber", "DriveWWN", "Folder"};
constexpr size_t kMaxRecordBytes = 16 * 1024;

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

}  // namespace

fs::path CodeBlockTryFile(u8 port) {
    return platform::JoinUnder(platform::ProgramFolder(), "Raw_Data") /
           ("CB_Try_P" + std::to_string(port + 1) + ".txt");
}

std::string CodeBlockTryText(const CodeBlockTry& t) {
    const std::string values[] = {std::to_string(t.port + 1), t.serial, t.wwn, t.driveSerial, t.driveWwn,
                                  t.folder.string()};
    std::string out;
    for (size_t i = 0; i < std::size(kKeys); ++i)
        out += std::string(kKeys[i]) + "=" + Escape(values[i]) + "\n";
    return out;
}

std::optional<CodeBlockTry> ParseCodeBlockTry(const std::string& text) {
    std::array<std::optional<std::string>, std::size(kKeys)> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        const std::string_view key(line.data(), eq);
        size_t k = 0;
        while (k < std::size(kKeys) && key != kKeys[k]) ++k;
        if (k == std::size(kKeys) || values[k]) return std::nullopt;
        values[k] = Unescape(std::string_view(line).substr(eq + 1));
        if (!values[k]) return std::nullopt;
    }
    for (const auto& v : values)
        if (!v) return std::nullopt;
    CodeBlockTry t;
    const std::string& port = *values[0];
    if (port.empty() || port.size() > 3 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int n = std::stoi(port);
    if (n < 1 || n > kMaxPorts) return std::nullopt;
    t.port = static_cast<u8>(n - 1);
    t.serial = *values[1];
    t.wwn = *values[2];
    t.driveSerial = *values[3];
    t.driveWwn = *values[4];
    t.folder = *values[5];
    if (t.folder.empty() || t.serial.empty()) return std::nullopt;
    return t;
}

bool SaveCodeBlockTry(const CodeBlockTry& t, std::string* error) {
    const fs::path file = CodeBlockTryFile(t.port);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    return platform::SaveFileAtomically(file.string(), CodeBlockTryText(t), error);
}

std::optional<CodeBlockTry> LoadCodeBlockTry(u8 port) {
    const fs::path file = CodeBlockTryFile(port);
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(kMaxRecordBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::optional<CodeBlockTry> t = text.size() > kMaxRecordBytes ? std::nullopt : ParseCodeBlockTry(text);
    if (!t || t->port != port) {
        DebugLogPrint("[%d] %s is not a record of this port's try: not used\n", port + 1, file.c_str());
        return std::nullopt;
    }
    return t;
}

void ForgetCodeBlockTry(u8 port) {
    std::error_code ec;
    fs::remove(CodeBlockTryFile(port), ec);
}

void DiagnosticIdentity(u8 port, std::string& serial, std::string& wwn) {
    std::array<u8, 512> id{};
    if (!VP_IdentifyDevice(port, id.data(), 1)) {
        serial.clear();
        wwn.clear();
        return;
    }
    serial = IdentifySerial(id);
    wwn = IdentifyWwn(id);
}

std::optional<CodeBlockBackup> CutDriveBackup(u8 port, std::string& why, fs::path* folder) {
    const std::optional<CodeBlockTry> t = LoadCodeBlockTry(port);
    if (!t) {
        why = "the drive holds no system code page, and the port's last try left no drive unfinished";
        return std::nullopt;
    }
    std::string serial, wwn;
    DiagnosticIdentity(port, serial, wwn);
    if (serial != t->driveSerial || wwn != t->driveWwn) {
        why =
            "the drive holds no system code page, and it is not the drive the port's last try left "
            "unfinished (" +
            t->serial + ", kept in " + t->folder.string() + "): the diagnostic program names it '" + serial +
            "' '" + wwn + "', that drive '" + t->driveSerial + "' '" + t->driveWwn + "'";
        return std::nullopt;
    }
    std::string load;
    std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(t->folder / CodeBlockIndexName(port), true, load);
    if (!b || IdentifySerial(b->keep.identify) != t->serial || IdentifyWwn(b->keep.identify) != t->wwn) {
        why = "the drive holds no system code page, and the backup " + t->folder.string() +
              " of the drive the port's last try left unfinished is not whole: " +
              (b ? std::string("it names another drive") : load);
        return std::nullopt;
    }
    if (folder) *folder = t->folder;
    return b;
}

bool CodeBlock_WriteRecorded(u8 port, const CodeBlockBackup& backup, const fs::path& folder,
                             const CodeBlockWriteOptions& options, std::string* why) {
    const std::optional<CodeBlockTry> before = LoadCodeBlockTry(port);
    CodeBlockTry t;
    t.port = port;
    t.serial = IdentifySerial(backup.keep.identify);
    t.wwn = IdentifyWwn(backup.keep.identify);
    DiagnosticIdentity(port, t.driveSerial, t.driveWwn);
    std::error_code ec;
    t.folder = fs::absolute(folder, ec);
    if (ec) t.folder = folder;
    std::string error;
    if (!SaveCodeBlockTry(t, &error)) {
        // Without it a cut single copy could not be brought back: nothing is erased.
        if (why) *why = "the record of this try could not be saved: " + error;
        DebugLogPrint("FAILED(CodeBlock_WriteRecorded): %s not saved: %s\n", CodeBlockTryFile(port).c_str(),
                      error.c_str());
        return false;
    }
    bool touched = false;
    const bool ok = CodeBlock_WritePage(port, backup, options, why, &touched);
    if (ok) {
        ForgetCodeBlockTry(port);
    } else if (!touched) {
        // The drive is as it was: the record of the port's earlier try, if any, still holds.
        if (before)
            SaveCodeBlockTry(*before);
        else
            ForgetCodeBlockTry(port);
    }
    return ok;
}
