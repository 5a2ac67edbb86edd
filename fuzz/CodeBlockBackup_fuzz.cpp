// Fuzzes the reading of a code-block backup, as "Load FW From" takes it back: the index file of any
// content and length, and one of the 128 page files replaced by any content, left out, or kept. The
// other page files form a whole backup whose system code page (logical page 60) carries the
// identity 0x11 0x12 ... Nothing may crash or read out of bounds; an accepted backup holds exactly
// what its index file says (written back, the index is the same bytes) and a whole page for every
// logical page, and one taken for a restore carries the index's identity on a marked page.
//
// Input: a flags byte (1 restore, 2 the index as given rather than its head in a zero page,
// 4 the chosen page file left out, 8 the chosen page file from the input, 16 that file padded or
// cut to a page), the chosen logical page, the index's length (2 bytes, little-endian), the
// index's bytes, then the chosen page file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"

namespace fs = std::filesystem;

namespace {

constexpr u8 kSectorsPerPage = 32;  // 16 KB pages
constexpr size_t kPageBytes = kSectorsPerPage * 512;
constexpr int kSystemPage = 60;
constexpr size_t kIdentifyAt = 96, kSysMarkAt = 720;

u16 Physical(int logical) {
    return static_cast<u16>(2 * logical + 1);  // physical and logical pages differ
}

std::vector<u8> BasePage(int logical) {
    std::vector<u8> p(kPageBytes, static_cast<u8>(logical));
    if (logical == kSystemPage) {
        std::memcpy(p.data() + kSysMarkAt, "ZVSSD", 5);
        for (size_t i = 0; i < cb_index::kIdentifyBytes; ++i) p[kIdentifyAt + i] = static_cast<u8>(0x11 + i);
    }
    return p;
}

void WritePage(int logical, const u8* bytes, size_t size) {
    fuzzsupport::WriteTempFile(("cb/" + CodeBlockPageName(Physical(logical))).c_str(), bytes, size);
}

// Two channels of two banks, every die present.
void SetUpFlashOnce() {
    static const bool once = [] {
        AP_Flash.ucSectorPerPage = kSectorsPerPage;
        AP_FlashSet.ucChannel = 2;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.wPages = 256;
        for (int k = 0; k < kCodeBlockPages; ++k) AP_FlashSet.wPageMap[k] = Physical(k);
        std::memset(AP_INIState.bBank_Ch_Remap, 0xFF, sizeof AP_INIState.bBank_Ch_Remap);
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 2; ++b) AP_INIState.bBank_Ch_Remap[c][b] = static_cast<u8>(b << 2 | c);
        std::error_code ec;
        fs::create_directories(fs::path(fuzzsupport::TempFolder()) / "cb", ec);
        for (int k = 0; k < kCodeBlockPages; ++k) {
            const std::vector<u8> p = BasePage(k);
            WritePage(k, p.data(), p.size());
        }
        return true;
    }();
    (void)once;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpFlashOnce();
    if (size < 4) return 0;
    const u8 flags = data[0];
    const int chosen = data[1] % kCodeBlockPages;
    const size_t indexLength = std::min<size_t>(data[2] | data[3] << 8, size - 4);
    const u8* indexBytes = data + 4;
    const u8* pageBytes = indexBytes + indexLength;
    const size_t pageLength = size - 4 - indexLength;

    std::vector<u8> index(indexBytes, indexBytes + indexLength);
    if (!(flags & 2)) {
        index.resize(std::min(index.size(), cb_index::kUsed));
        index.resize(kPageBytes, 0);
    }
    const std::string indexPath =
        fuzzsupport::WriteTempFile("cb/CB_Index_P1.bin", index.data(), index.size());
    const fs::path chosenPath =
        fs::path(fuzzsupport::TempFolder()) / "cb" / CodeBlockPageName(Physical(chosen));
    if (flags & 4) {
        std::error_code ec;
        fs::remove(chosenPath, ec);
    } else if (flags & 8) {
        std::vector<u8> page(pageBytes, pageBytes + pageLength);
        if (flags & 16) page.resize(kPageBytes, 0);
        WritePage(chosen, page.data(), page.size());
    }

    const bool restore = flags & 1;
    std::string why;
    const std::optional<CodeBlockBackup> b = LoadCodeBlockBackup(indexPath, restore, why);
    std::string whyIndex;
    const std::optional<CodeBlockKeep> keep = ParseCodeBlockIndex(index, kPageBytes, whyIndex);
    if (b) {
        if (!keep || CodeBlockIndexImage(b->keep, kPageBytes) != index) __builtin_trap();
        if (b->pages.size() != kCodeBlockPages) __builtin_trap();
        for (const std::vector<u8>& p : b->pages)
            if (p.size() != kPageBytes) __builtin_trap();
        if (LoaderCopyCount(b->keep.ldrblk) == 0) __builtin_trap();
        if (restore) {
            bool carried = false;
            for (int l = 54; l < 74 && !carried; ++l) {
                const std::vector<u8>& p = b->pages[static_cast<size_t>(l)];
                carried =
                    (std::memcmp(p.data() + kSysMarkAt, "ZVSSD", 5) == 0 ||
                     std::memcmp(p.data() + kSysMarkAt, "KQSSD", 5) == 0) &&
                    std::equal(b->keep.identify.begin(), b->keep.identify.end(), p.begin() + kIdentifyAt);
            }
            if (!carried) __builtin_trap();
        }
    } else if (why.empty()) {
        __builtin_trap();  // a refusal says why
    }

    if (flags & 12) {
        const std::vector<u8> p = BasePage(chosen);
        WritePage(chosen, p.data(), p.size());
    }
    return 0;
}
