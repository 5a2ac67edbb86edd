#include "KQLib/procedures/LoaderCopyCheck.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "KQLib/images/SysParamPage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/V_ProcFiles.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/ByteOrder.h"

namespace {

using L = LoaderBlockLayout;

constexpr u8 kNoDie = 0xFF;
constexpr size_t kSysMarkAt = 720;
// The plain bin header: the part count at byte 15, then each part's load offset and length; the
// parts follow one another from byte 4096.
constexpr size_t kHeaderCountAt = 15, kHeaderMapAt = 16;
// The bytes of the system parameter page that the tool builds for each drive: its IDENTIFY image,
// and its timing, parameter block and geometry. The rest of the page is the firmware's own.
constexpr size_t kBuiltRegions[][2] = {{SYS_IDENTIFY_START, SYS_IDENTIFY_START + 512},
                                       {SYS_TIMING_START, SYS_GEOMETRY_START + SYS_GEOMETRY_SIZE}};

u32 Channels() {
    return std::min<u32>(AP_FlashSet.ucChannel, kPortChannels);
}
u32 Banks() {
    return std::min<u32>(AP_FlashSet.ucBankNum, kPortBanks);
}
bool SysMarked(std::span<const u8> p) {
    auto marked = [&](std::string_view mark) {
        return kSysMarkAt + mark.size() <= p.size() &&
               std::memcmp(p.data() + kSysMarkAt, mark.data(), mark.size()) == 0;
    };
    return marked("ZVSSD") || marked("KQSSD");
}
std::string Hex(u32 v) {
    char text[12];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}
// Pages 0-3 go without LDPC, every other page of the plan with it.
u8 EccOf(int logical) {
    return logical <= L::kLdpcPage3 ? kLoaderNoLdpc : kLoaderLdpc;
}

// One page of a copy, from the first present die of the copy that reads it; empty when none does.
class CopyReader {
public:
    CopyReader(u8 port, std::span<const u16> masks, int copy) : pages_(port), masks_(masks), copy_(copy) {}

    std::vector<u8> Page(int logical) {
        const u16 page = AP_FlashSet.wPageMap[logical];
        for (u8 c = 0; c < Channels(); ++c)
            for (u8 b = 0; b < Banks(); ++b) {
                const size_t i = c * kPortBanks + b;
                if (i >= masks_.size() || AP_INIState.bBank_Ch_Remap[c][b] == kNoDie) continue;
                const u16 block = LoaderCopyBlock(masks_[i], copy_);
                if (block == kNoLoaderBlock) continue;
                const PageRead r = pages_.ReadPhysical(c, b, block, page, EccOf(logical), true);
                if (r == PageRead::StatusFail)
                    DebugLogPrint("Read C:%d B:%d BK:%d Page:%d Status Fail\n", c, b, block, page);
                if (r == PageRead::StatusCommandFail)
                    DebugLogPrint("Read C:%d B:%d BK:%d Page:%d Sts Command Fail\n", c, b, block, page);
                if (r != PageRead::Good) continue;
                DebugLogPrint("Read C:%d B:%d BK:%d Page:%d Success\n", c, b, block, page);
                const std::span<const u8> p = pages_.Of(c);
                return {p.begin(), p.end()};
            }
        return {};
    }

private:
    DiePages pages_;
    std::span<const u16> masks_;
    int copy_;
};

struct CopyPart {
    u16 first = 0, last = 0;
    u32 length = 0, offset = 0;
};

// The code-part table of an info page.
std::vector<CopyPart> InfoPageParts(std::span<const u8> info) {
    using namespace info_page;
    std::vector<CopyPart> out;
    const u8 count = info.size() > kCodeCount ? info[kCodeCount] : 0;
    for (u8 i = 0; i < count && i < kMaxCodeParts; ++i) {
        const size_t e = kCodeTable + i * kCodeEntryBytes;
        if (e + kCodeEntryBytes > info.size()) break;
        out.push_back({GetLe16(info.data() + e), GetLe16(info.data() + e + 2), GetLe32(info.data() + e + 4),
                       GetLe32(info.data() + e + 8)});
    }
    return out;
}

// Whether the copy's code-part table places the parts `want` names (count, load offsets and
// lengths) back to back from the first code page. `named` says who names them, for the reason.
bool InfoPlacesParts(const std::vector<CopyPart>& parts, const std::vector<CopyPart>& want, u32 pageBytes,
                     const char* named, std::string& why) {
    if (parts.size() != want.size()) {
        why = "the info page places " + std::to_string(parts.size()) + " code parts, " + named + " " +
              std::to_string(want.size());
        return false;
    }
    u32 next = L::kFirstCodePage;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CopyPart& p = parts[i];
        const u32 pages = (p.length + pageBytes - 1) / pageBytes;
        if (p.offset != want[i].offset || p.length != want[i].length || p.first != next || pages == 0 ||
            p.last != next + pages - 1) {
            why = "the info page places code part " + std::to_string(i) + " (" + std::to_string(p.length) +
                  " bytes) other than " + named + " it (" + std::to_string(want[i].length) + " bytes)";
            return false;
        }
        next = p.last + 1u;
    }
    return true;
}

// The parts a plain bin header names.
std::vector<CopyPart> HeaderParts(std::span<const u8> header) {
    std::vector<CopyPart> out;
    const u8 count = header.size() > kHeaderCountAt ? header[kHeaderCountAt] : 0;
    for (u8 i = 0; i < count && kHeaderMapAt + 8u * (i + 1u) <= header.size(); ++i)
        out.push_back({0, 0, GetLe32(header.data() + kHeaderMapAt + 8 * i + 4),
                       GetLe32(header.data() + kHeaderMapAt + 8 * i)});
    return out;
}

// The parts of the plan, with the code map's load offsets and lengths.
std::vector<CopyPart> PlannedParts(CodeImage image) {
    std::vector<CopyPart> out;
    CodePartPlan plan;
    if (!PlanCodeParts(image, LoaderPageBytes(), plan)) return out;
    for (u8 i = 0; i < plan.count; ++i)
        out.push_back({plan.first[i], static_cast<u16>(plan.first[i] + plan.pages[i] - 1),
                       AP_FwSet.CodePart[i].dwLenth, AP_FwSet.CodePart[i].dwOffset});
    return out;
}

// Reads the code pages the info page places; false (with the reason) when one does not read back.
bool ReadCodePages(CopyReader& reader, const std::vector<CopyPart>& parts,
                   std::vector<std::vector<u8>>& pages, std::string& why) {
    const u32 pageBytes = LoaderPageBytes();
    for (const CopyPart& p : parts)
        for (u16 k = p.first; k <= p.last; ++k) {
            if (k >= pages.size()) {
                why = "its code page " + std::to_string(k) + " lies past the block";
                return false;
            }
            pages[k] = reader.Page(k);
            if (pages[k].size() != pageBytes) {
                why = "its code page " + std::to_string(k) + " does not read back";
                return false;
            }
        }
    return true;
}

// Whether the code part's pages hold `code` (its length): `same` compares each page with its
// share of it (and names its own reason, or the page differs from `what`).
template <class Compare>
bool PartHolds(const std::vector<std::vector<u8>>& pages, const CopyPart& part, std::span<const u8> code,
               const char* what, Compare same, std::string& why) {
    u32 done = 0;
    for (u16 k = part.first; k <= part.last; ++k) {
        const std::vector<u8>& page = pages[k];
        const u32 n = std::min<u32>(static_cast<u32>(page.size()), part.length - done);
        const std::span<const u8> want = code.subspan(done, n);
        const std::span<const u8> held(page.data(), n);
        if (!same(k, held, want, page)) {
            if (why.empty()) why = "code page " + std::to_string(k) + " differs from " + what;
            return false;
        }
        done += n;
    }
    return true;
}

bool Same(std::span<const u8> a, std::span<const u8> b, size_t from, size_t to) {
    to = std::min({to, a.size(), b.size()});
    return from >= to || std::equal(a.begin() + static_cast<long>(from), a.begin() + static_cast<long>(to),
                                    b.begin() + static_cast<long>(from));
}

// The system parameter page as written for the drive: the firmware's bytes outside what the tool
// builds, and the drive's identity (and, in a rewrite, its parameter block) in what it builds.
bool ParamPageHolds(int k, std::span<const u8> held, std::span<const u8> file, const std::vector<u8>& page,
                    const CopyIdentity& id, std::string& why) {
    if (!id.built) return Same(held, file, 0, file.size());
    size_t from = 0;
    for (const auto& built : kBuiltRegions) {
        if (!Same(held, file, from, built[0])) return false;
        from = built[1];
    }
    if (!Same(held, file, from, file.size())) return false;
    const std::span<const u8> identify(page.data() + SYS_IDENTIFY_START,
                                       std::min<size_t>(512, page.size() - SYS_IDENTIFY_START));
    bool ok;
    if (!id.identify.empty()) {
        ok = page.size() >= SYS_DPD_PARAM_START + id.dpd.size() &&
             std::equal(id.identify.begin(), id.identify.end(), identify.begin(), identify.end()) &&
             std::equal(id.dpd.begin(), id.dpd.end(), page.begin() + SYS_DPD_PARAM_START);
    } else {
        std::string serial = IdentifySerial(identify), want = id.serial.substr(0, 20);
        while (!serial.empty() && serial.back() == ' ') serial.pop_back();
        while (!want.empty() && want.back() == ' ') want.pop_back();
        std::string wwn = id.wwnDigits;
        std::transform(wwn.begin(), wwn.end(), wwn.begin(), [](unsigned char c) { return std::toupper(c); });
        ok = serial == want && IdentifyWwn(identify) == wwn;
    }
    if (!ok)
        why = "the system parameter page (page " + std::to_string(k) +
              ") does not carry the drive's identity" + (id.identify.empty() ? "" : " and parameter block");
    return ok;
}

// Whether the code pages hold the file's parts byte for byte (the firmware's view: the parts back
// to back from byte 4096 of a plain file, where the code map puts them otherwise), and the system
// parameter page is the one meant for this drive.
bool CodeMatchesFile(const std::vector<std::vector<u8>>& pages, const std::vector<CopyPart>& parts,
                     const CodeBlockFirmware& fw, const CopyIdentity& id, std::string& why) {
    u64 at = kFwHeaderBytes;
    bool paramSeen = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const CopyPart& part = parts[i];
        if (AP_INIState.EnRSABin) at = AP_FwSet.CodePart[i].dwFileOffset;
        if (at + part.length > fw.file.size()) {
            why = "code part " + std::to_string(i) + " lies past the end of the firmware file";
            return false;
        }
        const std::span<const u8> code(fw.file.data() + at, part.length);
        auto compare = [&](int k, std::span<const u8> held, std::span<const u8> want,
                           const std::vector<u8>& page) {
            if (!SysMarked(want)) return Same(held, want, 0, want.size());
            paramSeen = true;
            return ParamPageHolds(k, held, want, page, id, why);
        };
        if (!PartHolds(pages, part, code, "the firmware file", compare, why)) return false;
        at += part.length;
    }
    if (!paramSeen) why = "no system parameter page among the code";
    return paramSeen;
}

// The code parts of the plan, and the parts its header names (its plain form), inside the file and
// in agreement.
bool CodePartsInFile(std::span<const u8> file, const CodePartPlan& plan, std::string& why) {
    const bool plain = !AP_INIState.EnRSABin;
    const u8 count = file.size() > kHeaderCountAt ? file[kHeaderCountAt] : 0;
    if (plain && (count != plan.count || kHeaderMapAt + 8u * count > file.size())) {
        why = "the firmware file's header names " + std::to_string(count) +
              " code parts, the code block takes " + std::to_string(plan.count);
        return false;
    }
    for (u8 i = 0; i < plan.count; ++i) {
        const _CodePart& part = AP_FwSet.CodePart[i];
        const u64 end = static_cast<u64>(part.dwFileOffset) + part.dwLenth;
        if (end > file.size()) {
            why = "code part " + std::to_string(i) + " (" + std::to_string(part.dwLenth) +
                  " bytes from byte " + std::to_string(part.dwFileOffset) + ") ends " +
                  std::to_string(end - file.size()) + " bytes past the end of the firmware file (" +
                  std::to_string(file.size()) + " bytes)";
            return false;
        }
    }
    if (!plain) return true;
    u64 end = kFwHeaderBytes;
    for (u8 i = 0; i < count; ++i) {
        const u32 offset = GetLe32(file.data() + kHeaderMapAt + 8u * i);
        const u32 length = GetLe32(file.data() + kHeaderMapAt + 8u * i + 4);
        if (length != AP_FwSet.CodePart[i].dwLenth || offset != AP_FwSet.CodePart[i].dwOffset ||
            end != AP_FwSet.CodePart[i].dwFileOffset) {
            why = "the firmware file's header gives code part " + std::to_string(i) + " " +
                  std::to_string(length) + " bytes at 0x" + Hex(offset) + ", the code plan " +
                  std::to_string(AP_FwSet.CodePart[i].dwLenth) + " bytes at 0x" +
                  Hex(AP_FwSet.CodePart[i].dwOffset);
            return false;
        }
        end += length;
    }
    if (end > file.size()) {
        why = "the firmware file's header names code up to byte " + std::to_string(end) +
              ", the file holds " + std::to_string(file.size()) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

std::string IdentifySerial(std::span<const u8> id) {
    std::string s;
    for (size_t i = 20; i < 40 && i + 1 < id.size(); i += 2) {
        s += static_cast<char>(id[i + 1]);
        s += static_cast<char>(id[i]);
    }
    return s;
}

std::string IdentifyWwn(std::span<const u8> id) {
    char wwn[17] = {};
    for (size_t w = 0; w < 4 && 216 + 2 * w + 1 < id.size(); ++w)
        std::snprintf(wwn + 4 * w, 5, "%02X%02X", id[216 + 2 * w + 1], id[216 + 2 * w]);
    return wwn;
}

std::optional<CodeBlockFirmware> CheckCodeBlockFirmware(std::string& why) {
    if (!LoaderPageSizeOk("CheckCodeBlockFirmware")) {
        why = "the flash's pages cannot hold the code block";
        return std::nullopt;
    }
    const u32 pageBytes = LoaderPageBytes();
    std::vector<u8> file;
    if (AP_Param.sRunFwBin[0] == '\0' ||
        ReadInputFileHead(AP_Param.sRunFwBin, SIZE_MAX, file) != InputFile::Ok) {
        why = std::string("open bin file '") + AP_Param.sRunFwBin + "' fail";
        return std::nullopt;
    }
    if (file.size() < kSysFwTagLength || std::memcmp(file.data(), kSysFwTag, kSysFwTagLength) != 0) {
        why = std::string("the firmware file ") + AP_Param.sRunFwBin + " does not carry its tag";
        return std::nullopt;
    }
    // A header that names another number of parts says so first: the code map then lacks a part
    // the plan needs, or holds one the code block does not take.
    const u8 named = file.size() > kHeaderCountAt ? file[kHeaderCountAt] : 0;
    if (!AP_INIState.EnRSABin && named != kSystemCodeParts) {
        why = "the firmware file's header names " + std::to_string(named) +
              " code parts, the code block takes " + std::to_string(kSystemCodeParts);
        return std::nullopt;
    }
    CodePartPlan plan;
    if (!PlanCodeParts(CodeImage::System, pageBytes, plan)) {
        why = "the firmware's code parts do not fit the code block";
        return std::nullopt;
    }
    if (!CodePartsInFile(file, plan, why)) return std::nullopt;
    // The system parameter page: a code page with the firmware's mark, as the page writer finds it.
    for (u8 i = 0; i < plan.count; ++i) {
        const _CodePart& part = AP_FwSet.CodePart[i];
        for (u32 at = 0; at < part.dwLenth; at += pageBytes) {
            std::vector<u8> page(pageBytes, 0xAA);
            const auto from = file.begin() + part.dwFileOffset + at;
            std::copy_n(from, std::min(pageBytes, part.dwLenth - at), page.begin());
            if (page.size() >= kSysParamPageMinBytes && SysMarked(page))
                return CodeBlockFirmware{std::move(file), std::move(page)};
        }
    }
    why = "no system parameter page among the firmware's code";
    return std::nullopt;
}

std::vector<std::vector<u8>> ReadLoaderCopyPages(u8 port, std::span<const u16> masks, int copy,
                                                 int lastPage) {
    CopyReader reader(port, masks, copy);
    std::vector<std::vector<u8>> out(static_cast<size_t>(std::clamp(lastPage + 1, 0, L::kPages)));
    for (size_t k = 0; k < out.size(); ++k) out[k] = reader.Page(static_cast<int>(k));
    return out;
}

std::string SystemCopyRefusal(u8 port, std::span<const u16> masks, int copy, const CodeBlockFirmware& fw,
                              const CopyIdentity& identity) {
    const u32 pageBytes = LoaderPageBytes();
    CopyReader reader(port, masks, copy);
    std::vector<std::vector<u8>> pages(L::kPages);
    for (int k : {L::kInfoPage, L::kFwHeaderPage}) {
        pages[static_cast<size_t>(k)] = reader.Page(k);
        if (pages[static_cast<size_t>(k)].size() < std::max<size_t>(pageBytes, kFwHeaderBytes))
            return "its page " + std::to_string(k) + " does not read back";
    }
    const std::vector<u8>& header = pages[L::kFwHeaderPage];
    std::vector<u8> want(header.size());
    BuildFwHeaderPage(fw.file, want);
    if (header != want) return "its bin header page is not the firmware file's";
    std::string why;
    const std::vector<CopyPart> parts = InfoPageParts(pages[L::kInfoPage]);
    // The firmware takes the parts its header names; a key-form file's map lies elsewhere, and the
    // plan the run checked the file against stands for it.
    const bool plain = !AP_INIState.EnRSABin;
    if (!InfoPlacesParts(parts, plain ? HeaderParts(header) : PlannedParts(CodeImage::System), pageBytes,
                         plain ? "the bin header names" : "the code plan names", why) ||
        !ReadCodePages(reader, parts, pages, why) || !CodeMatchesFile(pages, parts, fw, identity, why))
        return why;
    return {};
}

std::string SystemCopyBootRefusal(u8 port, std::span<const u16> masks, int copy, const CodeBlockFirmware& fw,
                                  const CopyIdentity& identity) {
    const std::string why = SystemCopyRefusal(port, masks, copy, fw, identity);
    return why.empty() ? why : "is not the firmware file as the drive would boot it: " + why;
}

std::string SortingCopyRefusal(u8 port, std::span<const u16> masks, int copy, std::span<const u8> image) {
    CopyReader reader(port, masks, copy);
    std::vector<std::vector<u8>> pages(L::kPages);
    pages[L::kInfoPage] = reader.Page(L::kInfoPage);
    if (pages[L::kInfoPage].empty()) return "its page 0 does not read back";
    std::string why;
    const std::vector<CopyPart> parts = InfoPageParts(pages[L::kInfoPage]);
    if (!InfoPlacesParts(parts, PlannedParts(CodeImage::Sorting), LoaderPageBytes(), "the sorting plan names",
                         why) ||
        !ReadCodePages(reader, parts, pages, why))
        return why;
    if (parts[0].length > image.size()) return "the sorting program is shorter than its code part";
    auto same = [](int, std::span<const u8> held, std::span<const u8> want, const std::vector<u8>&) {
        return Same(held, want, 0, want.size());
    };
    PartHolds(pages, parts[0], image.first(parts[0].length), "the sorting program", same, why);
    return why;
}
