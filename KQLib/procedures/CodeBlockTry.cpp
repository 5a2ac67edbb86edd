#include "KQLib/procedures/CodeBlockTry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "platform/FileRead.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace {

namespace fs = std::filesystem;

enum Key { kPort, kSerial, kWwn, kDriveSerial, kDriveWwn, kIndex, kFolder, kTables, kKeyCount };
constexpr const char* kKeys[kKeyCount] = {"Port",     "SerialNumber", "WWN",    "DriveSerialNumber",
                                          "DriveWWN", "Index",        "Folder", "Tables"};
constexpr size_t kMaxRecordBytes = 16 * 1024;
constexpr std::string_view kRecordPrefix = "CB_Try_", kRecordSuffix = ".txt";
// The defect pages of a code block: logical pages 4-7, one per channel.
constexpr int kDefectFirstPage = 4, kDefectPages = 4;
constexpr u16 kCodeBlockCount = 4;  // blocks 0-3 of a die: its code blocks
constexpr u8 kRawEcc = 0;           // a read without correction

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

// A record is a small text file: anything else put in its place (a FIFO, a huge file) is refused
// unread.
std::optional<std::string> ReadRecordText(const fs::path& file) {
    std::string why;
    std::optional<std::string> text = platform::ReadBoundedText(file, kMaxRecordBytes, why);
    if (!text) DebugLogPrint("%s\n", why.c_str());
    return text;
}

// The record files of the tries writing their drives now: their drives are on their ports.
std::mutex g_writingMutex;
std::set<fs::path> g_writing;

bool BeingWritten(const fs::path& file) {
    std::lock_guard lock(g_writingMutex);
    return g_writing.count(file.lexically_normal()) != 0;
}

struct WritingScope {
    fs::path file;
    explicit WritingScope(fs::path f) : file(std::move(f).lexically_normal()) {
        std::lock_guard lock(g_writingMutex);
        g_writing.insert(file);
    }
    ~WritingScope() {
        std::lock_guard lock(g_writingMutex);
        g_writing.erase(file);
    }
    WritingScope(const WritingScope&) = delete;
    WritingScope& operator=(const WritingScope&) = delete;
};

// Every record file under "Raw_Data" with its record (the records of earlier versions included).
struct RecordFile {
    fs::path file;
    fs::file_time_type time;
    CodeBlockTry record;
};
std::vector<RecordFile> RecordFiles(std::vector<fs::path>* unreadable = nullptr) {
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
            if (unreadable) unreadable->push_back(it->path());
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
        ", and this drive has that drive's factory bad blocks.\nIs this that drive? Write it with that "
        "drive's serial number and WWN?";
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

std::string CodeBlockTables(const CodeBlockBackup& backup) {
    u32 check = 2166136261u;
    for (int k = kDefectFirstPage; k < kDefectFirstPage + kDefectPages && k < int(backup.pages.size()); ++k)
        for (const u8 b : backup.pages[static_cast<size_t>(k)]) check = (check ^ b) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08X", check);
    return text;
}

bool SameRecordedDrive(const CodeBlockTry& a, const CodeBlockTry& b) {
    return a.serial == b.serial && a.wwn == b.wwn && a.driveSerial == b.driveSerial &&
           a.driveWwn == b.driveWwn && (a.tables.empty() || b.tables.empty() || a.tables == b.tables);
}

fs::path CodeBlockTryFile(const CodeBlockTry& t) {
    // The name keeps what a file name may hold of the identity; the check tells apart two drives
    // whose names would be the same without the rest.
    u32 check = 2166136261u;
    for (const char c : t.serial + '\n' + t.wwn + '\n' + t.driveSerial + '\n' + t.driveWwn + '\n' + t.tables)
        check = (check ^ static_cast<unsigned char>(c)) * 16777619u;
    char tail[16];
    std::snprintf(tail, sizeof tail, "_%08X", check);
    return RawDataFolder() / (std::string(kRecordPrefix) + platform::SafeFileNamePart(Shown(t.serial)) + "_" +
                              platform::SafeFileNamePart(t.wwn) + tail + std::string(kRecordSuffix));
}

std::string CodeBlockTryText(const CodeBlockTry& t) {
    const std::string values[] = {std::to_string(t.port + 1), t.serial, t.wwn, t.driveSerial, t.driveWwn,
                                  t.index.generic_string()};
    std::string out;
    for (size_t i = 0; i < std::size(values); ++i)
        out += std::string(kKeys[i]) + "=" + Escape(values[i]) + "\n";
    if (!t.tables.empty()) out += std::string(kKeys[kTables]) + "=" + Escape(t.tables) + "\n";
    return out;
}

std::optional<CodeBlockTry> ParseCodeBlockTry(const std::string& text) {
    std::array<std::optional<std::string>, kKeyCount> values;
    // An encoding mark that an editor put before the first line is no part of it.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::istringstream in(text.rfind(kBom, 0) == 0 ? text.substr(kBom.size()) : text);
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
    if (values[kTables]) t.tables = *values[kTables];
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
    const fs::path file = CodeBlockTryFile(t);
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
        if (BeingWritten(f.file)) continue;
        // A drive recorded twice (by an earlier version too) is one unfinished drive.
        const bool seen = std::any_of(out.begin(), out.end(),
                                      [&](const CodeBlockTry& t) { return SameRecordedDrive(t, f.record); });
        if (!seen) out.push_back(std::move(f.record));
    }
    return out;
}

std::optional<CodeBlockTry> LoadCodeBlockTry(const std::string& serial, const std::string& wwn) {
    for (RecordFile& f : RecordFiles())
        if (f.record.serial == serial && f.record.wwn == wwn) return std::move(f.record);
    return std::nullopt;
}

void ForgetCodeBlockTry(const CodeBlockTry& t) {
    // Each removal is synced (Raw_Data itself), so that a power cut cannot bring back a record of a
    // drive that is whole. One that stays is logged: the next try of that drive asks about it.
    std::string why;
    if (!platform::RemoveFileDurably(CodeBlockTryFile(t).string(), &why))
        DebugLogPrint("%s cannot be removed: %s\n", CodeBlockTryFile(t).c_str(), why.c_str());
    for (const RecordFile& f : RecordFiles())
        if (SameRecordedDrive(f.record, t) && !platform::RemoveFileDurably(f.file.string(), &why))
            DebugLogPrint("%s cannot be removed: %s\n", f.file.c_str(), why.c_str());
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

namespace {

// A block of the backup's defect pages: a plane block the drive's tables hold as bad.
struct ListedBlock {
    u8 channel, bank;
    u16 block;
};

// The blocks the defect pages (one per channel: a signature, then 4-byte records: a bank marker,
// entries of a block unit with its good-plane code, an end marker) list as bad, outside the code
// blocks, on the present dies.
std::vector<ListedBlock> ListedBadBlocks(const CodeBlockBackup& b) {
    constexpr u32 kSignature = 0x55AA86E9;
    constexpr u16 kBankMark = 0xA0FB, kEndMark = 0xD1FE;
    constexpr size_t kFirstRecord = 16;
    std::vector<ListedBlock> out;
    const u32 planes = AP_FlashSet.ucPlanes;
    if (planes != 2 && planes != 4) return out;
    for (u8 ch = 0; ch < std::min<u32>(AP_FlashSet.ucChannel, kDefectPages); ++ch) {
        const std::vector<u8>& page = b.pages[static_cast<size_t>(kDefectFirstPage + ch)];
        if (DiePages::U32(page, 0) != kSignature) continue;
        int bank = -1;
        for (size_t at = kFirstRecord; at + 4 <= page.size(); at += 4) {
            const u16 word = DiePages::U16(page, at);
            const u8 code = page[at + 2];
            if (page[at + 3] != ch || word == kEndMark) break;
            if (word == kBankMark) {
                bank = code;
                continue;
            }
            if (bank < 0 || bank >= 8 || AP_INIState.bBank_Ch_Remap[ch][bank] == 0xFF) continue;
            u32 bad = 0;
            if (planes == 4)
                bad = ~code & 0x0Fu;
            else
                bad = (code & 0x0F) == 0 ? 0x2u : (code & 0x0F) == 1 ? 0x1u : (code & 0x0F) == 2 ? 0x3u : 0u;
            for (u32 p = 0; p < planes; ++p) {
                const u32 block = u32{word} * planes + p;
                if ((bad >> p & 1) && block >= kCodeBlockCount && block < AP_FlashSet.wBlocks)
                    out.push_back({ch, static_cast<u8>(bank), static_cast<u16>(block)});
            }
        }
    }
    return out;
}

enum class Mark { Bad, Readable, Unknown };

// A factory bad block fails its read, or reads its mark (zeros).
Mark ReadMark(DiePages& pages, const ListedBlock& at) {
    constexpr size_t kHead = 16;
    switch (pages.ReadPhysical(at.channel, at.bank, at.block, 0, kRawEcc, true)) {
        case PageRead::CommandFail:
            return Mark::Bad;
        case PageRead::StatusCommandFail:
            return Mark::Unknown;
        case PageRead::StatusFail:
        case PageRead::Good:
            break;
    }
    const std::span<const u8> p = pages.Of(at.channel);
    if (p.size() < kHead) return Mark::Unknown;
    return std::all_of(p.begin(), p.begin() + kHead, [](u8 v) { return v == 0; }) ? Mark::Bad
                                                                                  : Mark::Readable;
}

}  // namespace

namespace {

// Why the drive's factory bad blocks could not be compared with a backup's at all (rather than
// compared and found to differ): the reasons FactoryBadBlocksDisagree gives for it.
constexpr const char* kNothingListed =
    "its backup's defect pages list no bad block to compare the drive with";
constexpr const char* kPagesUnreadable = "the drive's pages cannot be read";
constexpr const char* kControlUnreadable =
    "a block its backup does not list as bad does not read on the drive either";

}  // namespace

bool FactoryBadBlocksNotCompared(const std::string& why) {
    return why == kNothingListed || why == kPagesUnreadable || why == kControlUnreadable;
}

std::string FactoryBadBlocksDisagree(u8 port, const CodeBlockBackup& backup) {
    constexpr size_t kSample = 8;
    const std::vector<ListedBlock> listed = ListedBadBlocks(backup);
    if (listed.empty()) return kNothingListed;
    DiePages pages(port);
    if (!pages.Usable()) return kPagesUnreadable;
    // A sample spread over the list, so that every part of the NAND has its say.
    std::vector<ListedBlock> sample;
    const size_t step = std::max<size_t>(1, listed.size() / kSample);
    for (size_t i = 0; i < listed.size() && sample.size() < kSample; i += step) sample.push_back(listed[i]);
    // A block the list does not hold must read: a drive (or a bridge) whose every read fails tells nothing.
    ListedBlock control = sample.front();
    auto isListed = [&](u16 block) {
        return std::any_of(listed.begin(), listed.end(), [&](const ListedBlock& l) {
            return l.channel == control.channel && l.bank == control.bank && l.block == block;
        });
    };
    control.block = kCodeBlockCount;
    while (control.block + 1 < AP_FlashSet.wBlocks && isListed(control.block)) ++control.block;
    if (ReadMark(pages, control) != Mark::Readable) return kControlUnreadable;
    size_t bad = 0;
    for (const ListedBlock& at : sample) bad += ReadMark(pages, at) == Mark::Bad;
    DebugLogPrint("[%d] %zu of %zu blocks the backup lists as bad are factory bad on the drive\n", port + 1,
                  bad, sample.size());
    if (bad * 2 > sample.size()) return {};
    return "only " + std::to_string(bad) + " of " + std::to_string(sample.size()) +
           " blocks its backup's defect pages list as bad are factory bad blocks on this drive";
}

std::optional<CodeBlockBackup> CutDriveBackup(u8 port, std::string& why, fs::path* index) {
    const std::vector<CodeBlockTry> tries = UnfinishedCodeBlockTries(port);
    if (tries.empty()) {
        why = "the drive holds no system code page, and no earlier try left a drive unfinished";
        // A record that could not be read may be this drive's: it is named, not passed over.
        std::vector<fs::path> unreadable;
        RecordFiles(&unreadable);
        if (!unreadable.empty())
            why += " whose record could be read (" + unreadable.front().string() +
                   " is not a whole record of a try" +
                   (unreadable.size() > 1 ? ", nor " + std::to_string(unreadable.size() - 1) + " other file(s)"
                                          : std::string()) +
                   ")";
        return std::nullopt;
    }
    std::string serial, wwn;
    const bool named = DiagnosticIdentity(port, serial, wwn);
    // A name alone does not tell two drives apart (a diagnostic program may answer one serial
    // number for many): the drive must also have the recorded drive's factory bad blocks.
    std::string unreadable;  // a recorded backup that could not be read, with its reason
    bool namedOther = false;
    const CodeBlockTry* uncompared = nullptr;  // a recorded drive it is named as, not compared with
    std::string uncomparedWhy;
    for (const CodeBlockTry& t : tries) {
        if (!named || t.driveSerial.empty() || t.driveSerial != serial || t.driveWwn != wwn) continue;
        std::string load;
        std::optional<CodeBlockBackup> b = TakeRecorded(t, load, index);
        if (!b) {
            unreadable = load;
            continue;
        }
        const std::string differ = FactoryBadBlocksDisagree(port, *b);
        if (differ.empty()) {
            DebugLogPrint("[%d] the drive is %s, which a try on port %d left unfinished\n", port + 1,
                          Shown(t.serial).c_str(), t.port + 1);
            return b;
        }
        DebugLogPrint("[%d] the drive is named as %s was, but %s\n", port + 1, Shown(t.serial).c_str(),
                      differ.c_str());
        // A comparison that could not be made says nothing against the drive: the reason says so,
        // with how to bring that drive back if it is this one.
        if (FactoryBadBlocksNotCompared(differ) && !uncompared) {
            uncompared = &t;
            uncomparedWhy = differ;
        }
        namedOther = true;
    }
    // An identity that could not be read, here or when the record was made, matches nothing by
    // itself: the operator may know the drive, and is asked only about a drive it may be.
    const CodeBlockTry* declined = nullptr;
    size_t alike = 0;
    for (const CodeBlockTry& t : tries) {
        if (named && !t.driveSerial.empty()) continue;
        std::string load;
        std::optional<CodeBlockBackup> b = TakeRecorded(t, load, index);
        if (!b) {
            unreadable = load;
            continue;
        }
        if (const std::string differ = FactoryBadBlocksDisagree(port, *b); !differ.empty()) {
            DebugLogPrint("[%d] the drive is not %s: %s\n", port + 1, Shown(t.serial).c_str(),
                          differ.c_str());
            continue;
        }
        if (OperatorTakesFor(port, t, named, serial)) {
            DebugLogPrint(
                "[%d] the operator takes the drive for %s, which a try on port %d left unfinished\n",
                port + 1, Shown(t.serial).c_str(), t.port + 1);
            return b;
        }
        if (!declined) declined = &t;
        ++alike;
    }
    if (declined) {
        const CodeBlockTry& t = *declined;
        why =
            "the drive holds no system code page, and " +
            (named ? "the try on port " + std::to_string(t.port + 1) + " that left " + Shown(t.serial) +
                         " unfinished could not read that drive's identity (no IDENTIFY passed its bridge)"
                   : std::string("its identity cannot be read (no IDENTIFY passes the port's bridge)")) +
            ": it is not taken for " + Shown(t.serial) + " (WWN " + t.wwn + ")" +
            (alike > 1 ? " nor " + std::to_string(alike - 1) + " other unfinished drive(s)" : std::string()) +
            ". To bring " + Shown(t.serial) + " back, restore it with \" Load FW From \" and " +
            CodeBlockTryIndex(t).string() + ", or rewrite it in the window and confirm it is that drive";
        return std::nullopt;
    }
    if (!unreadable.empty()) {
        why = unreadable;
        return std::nullopt;
    }
    if (uncompared) {
        const CodeBlockTry& t = *uncompared;
        why = "the drive holds no system code page, and the diagnostic program names it '" + Shown(serial) +
              "' '" + wwn + "', as it named " + Shown(t.serial) +
              ", but its factory bad blocks could not be compared with that drive's (" + uncomparedWhy +
              "): it is not taken for it. If it is " + Shown(t.serial) +
              ", restore it with \" Load FW From \" and " + CodeBlockTryIndex(t).string();
        return std::nullopt;
    }
    why =
        "the drive holds no system code page, and it is none of the drives an earlier try left unfinished: " +
        (named ? "the diagnostic program names it '" + Shown(serial) + "' '" + wwn + "'" +
                     (namedOther ? std::string(", as it named a recorded drive, but its factory bad blocks "
                                               "are not that drive's")
                                 : std::string(", as it named none of them"))
               : std::string("its identity cannot be read (no IDENTIFY passes the port's bridge), and its "
                             "factory bad blocks are those of none of them"));
    return std::nullopt;
}

namespace {

// A drive has one identity to come back to: the one its newest try writes. A record of the same
// drive (known by its defect pages, which list bad blocks, and by the diagnostic program's identity
// where both records have one) under another identity is of an identity the drive no longer
// carries, and goes, so that a later cut brings back the newest one.
void RetireOtherIdentities(const CodeBlockTry& t, const CodeBlockBackup& backup) {
    if (t.tables.empty() || ListedBadBlocks(backup).empty()) return;
    std::error_code ec;
    for (const RecordFile& f : RecordFiles()) {
        const CodeBlockTry& r = f.record;
        if (BeingWritten(f.file) || r.tables != t.tables) continue;
        if (r.serial == t.serial && r.wwn == t.wwn) continue;
        const bool bothNamed = !r.driveSerial.empty() && !t.driveSerial.empty();
        if (bothNamed && (r.driveSerial != t.driveSerial || r.driveWwn != t.driveWwn)) continue;
        DebugLogPrint("[%d] the record of %s (WWN %s) is retired: that drive now gets %s (WWN %s)\n",
                      t.port + 1, Shown(r.serial).c_str(), r.wwn.c_str(), Shown(t.serial).c_str(),
                      t.wwn.c_str());
        fs::remove(f.file, ec);
    }
}

}  // namespace

bool CodeBlock_WriteRecorded(u8 port, const CodeBlockBackup& backup, const fs::path& indexFile,
                             const CodeBlockWriteOptions& options, std::string* why) {
    CodeBlockTry t;
    t.port = port;
    t.serial = IdentifySerial(backup.keep.identify);
    t.wwn = IdentifyWwn(backup.keep.identify);
    DiagnosticIdentity(port, t.driveSerial, t.driveWwn);
    t.index = CodeBlockTryIndexName(indexFile);
    t.tables = CodeBlockTables(backup);
    const fs::path file = CodeBlockTryFile(t);
    // While this try writes its drive, its record names a drive that is on this port: no other
    // port's drive is taken for it.
    const WritingScope writing(file);
    std::error_code exists;
    const std::optional<std::string> before =
        fs::exists(file, exists) ? ReadRecordText(file) : std::optional<std::string>();
    std::string error;
    if (!SaveCodeBlockTry(t, &error)) {
        // Without it a cut single copy could not be brought back: nothing is erased.
        if (why) *why = "the record of this try could not be saved: " + error;
        DebugLogPrint("FAILED(CodeBlock_WriteRecorded): %s not saved: %s\n", file.c_str(), error.c_str());
        return false;
    }
    bool touched = false;
    const bool ok = CodeBlock_WritePage(port, backup, options, why, &touched);
    if (touched) RetireOtherIdentities(t, backup);
    if (ok) {
        // The drive is whole: no record of it stays, whichever port or version made it; the
        // records of other drives that carry the same identity stay.
        ForgetCodeBlockTry(t);
    } else if (!touched) {
        // The drive is as it was: an earlier record of it, if any, still holds. When it cannot be put
        // back, this try's record stays instead: it names the same drive and a whole backup of it
        // (this try's), so nothing of the drive is lost.
        if (before ? !platform::SaveFileAtomically(file.string(), *before, &error)
                   : !platform::RemoveFileDurably(file.string(), &error))
            DebugLogPrint("%s: the earlier record could not be put back: %s\n", file.c_str(), error.c_str());
    }
    return ok;
}
