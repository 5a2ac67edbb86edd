/*
 * Writes one dump as three new files that share a time stamp: two 24-bit bitmaps and a text
 * summary. AskDumpPorts puts the bridge chip names into the request's facts, so it has to run
 * before WriteDumpLogs, which turns the facts into text and hands all contents to WriteDumpFiles.
 * That function prepares the folder, opens all three names before writing a byte, then fills them
 * in turn until one fails. Errors travel as text in DumpOutcome, and WriteDumpLogs logs them and
 * shows the operator what was still written.
 */
#include "KQLib/forms/DumpLogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/run/RunIdentity.h"
#include "KQLib/transport/PortDevice.h"
#include "KQLib/transport/V_Access.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kBmpFileHeaderBytes = 14;
constexpr u32 kBmpInfoHeaderBytes = 40;
constexpr u32 kBmpPixelsPerMetre = 3780;  // 96 dots per inch
// Names tried for one second before the dump gives up (a folder full of them is a fault of its own).
constexpr int kMaxSequence = 1000;

// Low byte first, as BMP fields are stored: Put32 of 54 gives 36 00 00 00 in hex. Bits above the
// low 16 are dropped here, which is why Put32 splits its value.
void Put16(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}

void Put32(std::vector<u8>& out, u32 v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::string StampText(const DumpStamp& s) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", s.year, s.month, s.day, s.hour, s.minute,
                  s.second);
    return text;
}

// One file of a dump, created anew: O_EXCL refuses a name that exists (a link included), so an
// earlier dump is never replaced and nothing is written through a link.
struct NewFile {
    fs::path path;
    // -1 means not open. No destructor closes an open descriptor, so every path after a successful
    // CreateNew must close it or pass it to WriteAndClose.
    int fd = -1;
    int error = 0;
};

NewFile CreateNew(const fs::path& path) {
    NewFile f{path};
    f.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd < 0) f.error = errno;
    return f;
}

// Writes the bytes and closes the file: 0, or the errno of what failed.
int WriteAndClose(NewFile& f, const std::vector<u8>& bytes) {
    // A successful fdopen hands the descriptor to the stream, and fclose then closes it. On
    // failure it is still ours to close, with errno saved first because close can change it.
    std::FILE* file = ::fdopen(f.fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(f.fd);
        return error;
    }
    errno = 0;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = written ? 0 : (errno ? errno : EIO);
    // Buffered bytes may be written as late as fclose, so a full disk can show up here. An earlier
    // write error is kept, being the first cause.
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    return error;
}

std::string Failure(const fs::path& path, int error) {
    return path.string() + ": " + std::strerror(error);
}

// The dump folder inside the log folder: made when missing; a link or a file of that name is
// refused, so a dump never lands where such a link points.
bool PrepareDumpFolder(const fs::path& folder, std::string* error) {
    std::error_code ec;
    // symlink_status looks at the name itself, so a link to a folder is not a directory here, and
    // a dangling link counts as existing, so no folder is created for it.
    fs::file_status st = fs::symlink_status(folder, ec);
    if (!fs::exists(st)) {
        fs::create_directory(folder, ec);
        if (ec) {
            *error = Failure(folder, ec.value());
            return false;
        }
        st = fs::symlink_status(folder, ec);
    }
    if (ec || !fs::is_directory(st)) {
        *error = folder.string() + " is not a folder";
        return false;
    }
    return true;
}

// Opens the three files under the first sequence whose names are all free. On a name taken
// meanwhile the files opened for that sequence are removed and the next one is tried.
bool OpenDumpFiles(const fs::path& folder, const DumpStamp& stamp, NewFile (&files)[3], std::string* error) {
    // The three files share a sequence: with the tool picture's name taken at 0, the desktop file
    // just made is removed and all three are tried as "_2".
    for (int sequence = 0; sequence < kMaxSequence; ++sequence) {
        const DumpFileNames names = DumpNamesFor(folder, stamp, sequence);
        const fs::path paths[3] = {names.desktop, names.tool, names.summary};
        int opened = 0;
        int failure = 0;
        for (; opened < 3; ++opened) {
            files[opened] = CreateNew(paths[opened]);
            if (files[opened].fd < 0) {
                failure = files[opened].error;
                break;
            }
        }
        if (opened == 3) return true;
        // Only the files below opened were made here. The one at opened may belong to an earlier
        // dump and must stay.
        for (int i = 0; i < opened; ++i) {
            ::close(files[i].fd);
            files[i].fd = -1;
            ::unlink(files[i].path.c_str());
        }
        if (failure != EEXIST) {
            *error = Failure(paths[opened], failure);
            return false;
        }
    }
    *error = folder.string() + ": no free dump name for " + StampText(stamp);
    return false;
}

}  // namespace

DumpStamp DumpStampOf(const std::tm& t) {
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

DumpFileNames DumpNamesFor(const fs::path& dumpFolder, const DumpStamp& stamp, int sequence) {
    std::string time = StampText(stamp);
    if (sequence > 0) time += "_" + std::to_string(sequence + 1);
    return {dumpFolder / ("DumpImage_" + time + "_DeskTop.bmp"),
            dumpFolder / ("DumpImage_" + time + "_Tool.bmp"), dumpFolder / ("DumpLogs_" + time + ".txt")};
}

// An empty result stands for no usable picture, which WriteDumpFiles reports as an error: no width
// or height, a pixel count other than w x h, or sizes beyond the header's fields.
std::vector<u8> BmpFileBytes(const DumpPicture& picture) {
    const u64 w = picture.width > 0 ? static_cast<u64>(picture.width) : 0;
    const u64 h = picture.height > 0 ? static_cast<u64>(picture.height) : 0;
    if (w == 0 || h == 0 || picture.pixels.size() != w * h) return {};
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, (15 + 3) & ~3 = 16, so
    // one zero byte follows.
    const u64 rowBytes = (w * 3 + 3) & ~u64{3};
    const u64 imageBytes = rowBytes * h;
    const u64 offset = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
    if (offset + imageBytes > 0xFFFFFFFFu || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return {};

    std::vector<u8> out;
    out.reserve(offset + imageBytes);
    // BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the pixels.
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<u32>(offset + imageBytes));
    Put32(out, 0);
    Put32(out, static_cast<u32>(offset));
    // BITMAPINFOHEADER: its size, width, height (positive: rows from the bottom), one plane, 24 bits
    // a pixel, BI_RGB, image size, resolution, no colour table.
    Put32(out, kBmpInfoHeaderBytes);
    Put32(out, static_cast<u32>(w));
    Put32(out, static_cast<u32>(h));
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, static_cast<u32>(imageBytes));
    Put32(out, kBmpPixelsPerMetre);
    Put32(out, kBmpPixelsPerMetre);
    Put32(out, 0);
    Put32(out, 0);
    // The test compares row before the decrement, so the body sees h - 1 down to 0 and the
    // unsigned counter never indexes past the picture.
    for (u64 row = h; row-- > 0;) {
        const u32* p = picture.pixels.data() + row * w;
        for (u64 x = 0; x < w; ++x) {
            // Pixel 0x00112233 is written as 33 22 11, the blue, green, red order of a 24-bit
            // bitmap. The top byte is dropped.
            out.push_back(static_cast<u8>(p[x]));
            out.push_back(static_cast<u8>(p[x] >> 8));
            out.push_back(static_cast<u8>(p[x] >> 16));
        }
        out.resize(out.size() + (rowBytes - w * 3), 0);
    }
    return out;
}

std::string DumpVersionLine(bool rewrite) {
    return std::string("ZARVO") + (rewrite ? "2203" : "DRV2203") + " MP Tool " +
           (rewrite ? kRewriteToolVersion : kMptToolVersion);
}

// A text with no entry in ticked counts as not ticked, and one that matches no step name adds no
// line. A name shared by several steps gives a line for each of them.
std::vector<std::string> DumpTestItems(const std::vector<std::string>& texts,
                                       const std::vector<bool>& ticked) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i >= ticked.size() || !ticked[i]) continue;
        for (int k = 0; k <= kLastTestItem; ++k)
            if (texts[i] == ErrorItemTable[k].stepName) lines.emplace_back(ErrorItemTable[k].stepName);
    }
    return lines;
}

// reply must hold at least 40 bytes; the assertion checks this for buffers of kInquiryLength. The
// name is bytes 36 to 39, cut at the first zero byte if there is one.
std::string BridgeChipText(const u8* reply) {
    constexpr size_t kChipAt = 36;
    constexpr size_t kChipBytes = 4;
    static_assert(kChipAt + kChipBytes <= kInquiryLength);
    const char* chip = reinterpret_cast<const char*>(reply + kChipAt);
    return PrintableText(std::string_view(chip, strnlen(chip, kChipBytes)));
}

std::vector<std::string> DumpSummaryLines(const DumpSummaryFacts& f) {
    std::vector<std::string> l = {"--------- Dump Logs ---------",
                                  "Date: " + f.dateText,
                                  "",
                                  "[OS]",
                                  f.osProductName,
                                  "",
                                  "[Version]",
                                  DumpVersionLine(f.rewrite),
                                  "Flash INI: " + f.flashIniVersion,
                                  "GDP: " + GdpVersionDotted(f.gdpVersionText),
                                  "SYS FW: " + ParseFwVersionText(f.sysFwVersionText).dotted,
                                  "",
                                  "[Test Items]"};
    l.insert(l.end(), f.testItems.begin(), f.testItems.end());
    l.insert(l.end(), {"", "[Check Errors]"});
    l.insert(l.end(), f.checkErrors.begin(), f.checkErrors.end());
    l.insert(l.end(), {"", "[Bridge]"});
    // Ports count from 0 inside and from 1 in the text, so port 0 prints as Port1.
    for (const DumpBridge& b : f.bridges) l.push_back("Port" + std::to_string(b.port + 1) + " " + b.chip);
    if (f.portsNotAsked)
        l.emplace_back("(no port asked: a run, a scan or another command was using the ports)");
    l.emplace_back();
    return l;
}

std::string DumpSummaryText(const DumpSummaryFacts& facts) {
    std::string text;
    for (const std::string& line : DumpSummaryLines(facts)) text += line + "\r\n";
    return text;
}

// Ports that are unconnected, busy or fail to answer are left out, so the list can be shorter than
// the port count, and b.port, not the position, identifies the port.
std::vector<DumpBridge> InquireBridgeChips(const FramePorts& ports) {
    std::vector<DumpBridge> bridges;
    for (int p = 0; p < ports.totalPorts && p < kMaxPorts; ++p) {
        if (!ports.Connected(p)) continue;
        const u8 port = static_cast<u8>(p);
        if (PortWorkRuns(port)) {
            DebugLogPrint("######### - [%d] is in use, no inquiry\n", p);
            continue;
        }
        // Zeroed anew for each port, so no bytes of the previous reply can show up as this port's
        // chip.
        u8 reply[kInquiryLength] = {};
        // The bridge's INQUIRY on every port, SATA or USB, without touching the port's own path.
        if (VC_STD_InquiryOnPath(port, true, reply) != VC_RESULT_DONE) {
            DebugLogPrint("######### - VC_STD_Inquiry fail\n");
            continue;
        }
        DumpBridge b{p, BridgeChipText(reply)};
        DebugLogPrint("######### - [%d]chipString is %s\n", p, b.chip.c_str());
        bridges.push_back(std::move(b));
    }
    return bridges;
}

DumpOutcome WriteDumpFiles(const fs::path& logFolder, const DumpStamp& stamp, const DumpPicture& desktop,
                           const DumpPicture& tool, const std::string& summary) {
    DumpOutcome out;
    const fs::path folder = logFolder / kDumpFolderName;
    if (!PrepareDumpFolder(folder, &out.error)) return out;
    NewFile files[3];
    if (!OpenDumpFiles(folder, stamp, files, &out.error)) return out;

    const std::vector<u8> contents[3] = {BmpFileBytes(desktop), BmpFileBytes(tool),
                                         std::vector<u8>(summary.begin(), summary.end())};
    // The order desktop, tool, summary decides what a failure leaves: if the desktop picture fails
    // nothing remains, and if the tool picture fails only the desktop file does.
    for (int i = 0; i < 3; ++i) {
        NewFile& f = files[i];
        const bool isPicture = i < 2;
        if (!out.Ok()) {
            ::close(f.fd);
        } else if (isPicture && contents[i].empty()) {
            ::close(f.fd);
            out.error = f.path.string() + ": no picture was taken";
        } else if (const int error = WriteAndClose(f, contents[i]); error != 0) {
            out.error = Failure(f.path, error);
        }
        // The file that failed goes, and so do the empty ones after it: what is left is whole.
        if (out.Ok())
            out.written.push_back(f.path);
        else
            ::unlink(f.path.c_str());
    }
    return out;
}

void AskDumpPorts(DumpRequest& request) {
    if (request.askPorts)
        request.facts.bridges = InquireBridgeChips(request.ports);
    else
        DebugLogPrint("Dump Logs: a run, a scan or another command uses the ports; no port asked\n");
    // The summary uses this flag to tell ports that were not asked from ports that gave no chip.
    request.facts.portsNotAsked = !request.askPorts;
}

DumpOutcome WriteDumpLogs(const DumpRequest& request, platform::Prompt& prompt) {
    const DumpOutcome out = WriteDumpFiles(request.logFolder, request.stamp, request.desktop, request.tool,
                                           DumpSummaryText(request.facts));
    if (out.Ok()) {
        DebugLogPrint("Dump Logs: %s\n", out.written.back().c_str());
        return out;
    }
    DebugLogPrint("Dump Logs failed: %s\n", out.error.c_str());
    std::string text = "Dump Logs could not write the dump.\n\n" + out.error;
    if (!out.written.empty()) {
        text += "\n\nWritten:";
        for (const fs::path& p : out.written) text += "\n" + p.string();
    }
    prompt.Message(text, kDumpCaption, platform::PromptButtons::Ok, platform::PromptIcon::Error);
    return out;
}
