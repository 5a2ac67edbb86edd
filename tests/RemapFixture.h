// Small geometries and lists for the table generator's tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "KQLib/images/V_RemapModel.h"
#include "TestSupport.h"

namespace remaptest {

struct GeoSpec {
    u8 C = 2;
    u8 banks = 2;  // per LUN
    u8 luns = 1;
    u8 P = 2;
    u16 blocks = 64;  // per CE
    u16 ext = 0;      // extended blocks per CE
    u16 lun1Offset = 0;
    bool superDie = false;
};

// An environment with every die of the geometry present and the identity bank order.
inline RemapEnv MakeEnv(const GeoSpec& s) {
    RemapEnv env;
    RemapGeometry& g = env.geo;
    g.C = s.C;
    g.ucBankNum = s.banks;
    g.Luns = s.luns;
    g.P = s.P;
    g.TotalBlock = s.blocks;
    g.E = s.ext;
    g.S = static_cast<u16>(s.blocks / s.P / s.luns);
    g.U = s.lun1Offset;
    g.SectorPerPage = 32;
    g.SuperDie = s.superDie;
    std::memset(g.ucCEMap, 0xFF, sizeof g.ucCEMap);
    for (int b = 0; b < s.banks * s.luns; ++b)
        for (int ch = 0; ch < s.C; ++ch) g.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
    for (int i = 0; i < 8; ++i) g.FwBankSet[i] = static_cast<u8>(i);
    std::memset(g.bBank_Ch_Remap, 0xFF, sizeof g.bBank_Ch_Remap);
    EXPECT_TRUE(vRM_CheckGeometry(g));
    env.programFolder = std::filesystem::current_path();
    return env;
}

// A model of that geometry with no record yet, loader blocks 0 and 1.
inline _VectorInfo MakeModel(const GeoSpec& s, u8 lunNumCount) {
    _VectorInfo m;
    m.env = MakeEnv(s);
    m.env.set.LunNumCount = lunNumCount;
    m.ucLdrBlock[0] = 0;
    m.ucLdrBlock[1] = 1;
    return m;
}

// An SBU record with every plane block in one state.
inline SuperBlockBadInfo Sbu(u16 sbu, u16 bad = 0, u8 fill = BLK_GOOD) {
    SuperBlockBadInfo r{};
    r.wSbu = sbu;
    r.wBadCount = bad;
    std::memset(r.ucState, fill, sizeof r.ucState);
    return r;
}

// A list in a buffer of the given size (in entries), zero beyond its end.
struct ListBuf {
    std::vector<u32> words;
    BadList list;
    explicit ListBuf(std::initializer_list<u32> entries, size_t size = 64)
        : words(size, 0), list(words.data(), words.size()) {
        size_t i = 0;
        for (u32 e : entries) words[i++] = e;
    }
    ListBuf(const std::vector<u32>& entries, size_t size) : words(size, 0), list(words.data(), words.size()) {
        std::copy(entries.begin(), entries.end(), words.begin());
    }
    std::vector<u32> entries() const {
        std::vector<u32> out;
        for (u32 w : words) {
            if (w == 0) break;
            out.push_back(w);
        }
        return out;
    }
};

// A random list over a geometry: units and dies drawn from small ranges so that keys repeat,
// masks from the plane mask, flags from the three flag bits.
inline std::vector<u32> RandomList(std::mt19937& rng, const RemapGeometry& g, size_t n, int bankSpread) {
    std::vector<u32> out;
    std::uniform_int_distribution<int> unit(0, g.N + 2), ch(0, g.C - 1), bank(0, bankSpread - 1), gid(0, 15),
        flag(0, 7);
    while (out.size() < n) {
        const u8 gidv = static_cast<u8>((gid(rng) & ((1 << g.P) - 1)) | (flag(rng) << 5));
        const u32 e = MakeBadRec(static_cast<u16>(unit(rng)), gidv, static_cast<u8>(ch(rng)),
                                 static_cast<u8>(bank(rng)));
        if (e != 0) out.push_back(e);
    }
    return out;
}

}  // namespace remaptest
