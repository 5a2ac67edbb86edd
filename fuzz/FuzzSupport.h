// What several fuzzers share: a private folder for the files they write, and a remap model's
// geometry chosen by one input byte.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "KQLib/images/V_RemapModel.h"
#include "KQLib/settings/IniText.h"
#include "platform/FileSave.h"

namespace fuzzsupport {

// The folder TempFolder() made, removed with what is in it when the process ends.
inline char gTempFolderMade[64];
inline void RemoveTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(gTempFolderMade, ec);
}

// A folder of this process in memory (/dev/shm) where the system has one, else under /tmp; made
// at the first call, removed at exit. The fuzzers write files per input: memory keeps the disk
// out of their pace.
inline const std::string& TempFolder() {
    static const std::string dir = [] {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string tmpl = std::string(base) + "/fenmora-fuzz-XXXXXX";
            if (tmpl.size() < sizeof gTempFolderMade && mkdtemp(tmpl.data())) {
                std::memcpy(gTempFolderMade, tmpl.c_str(), tmpl.size() + 1);
                std::atexit(RemoveTempFolder);
                return tmpl;
            }
        }
        return std::string("/tmp");
    }();
    return dir;
}

// Saves skip their syncs: a fuzzer saves per input, and a sync per input would bound it by the disk
// (a few dozen inputs a second) instead of the code it fuzzes.
inline void SaveWithoutSync() {
    static const bool once = (platform::SetSaveSyncsForFuzzing(false), true);
    (void)once;
}

// Empties every text of the INI engine, and with them its indexes. A fuzzer calls it at the end of
// an input: what an input leaves allocated behind counts against the next in libFuzzer's leak check,
// which runs an input a second time whenever it allocated more than it freed.
inline void ForgetIniTexts() {
    for (IniTextId id : {IniTextId::Setting, IniTextId::SettingWork, IniTextId::Tmc, IniTextId::Para,
                         IniTextId::Mem, IniTextId::Extra})
        SetIniText(id, "");
}

// Writes the bytes as the file name in TempFolder() and returns its path. Plain writes: a stream
// would take its buffer afresh for every file of every input.
inline std::string WriteTempFile(const char* name, const uint8_t* data, size_t size) {
    const std::string path = TempFolder() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        for (size_t written = 0; written < size;) {
            const ssize_t n = ::write(fd, data + written, size - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    return path;
}

// The geometry of the bad-block parsers: 1-4 channels, 1, 2 or 4 planes, one or four banks (two
// LUNs in super-die form), extended blocks or none, and optionally an absent bank. False when the byte picks
// a geometry the tool refuses.
inline bool MakeEnv(uint8_t pick, RemapEnv& env) {
    RemapGeometry& g = env.geo;
    g.C = static_cast<u8>(1 + (pick & 3));
    g.P = static_cast<u8>(1u << ((pick >> 2) % 3));
    g.SuperDie = (pick & 0x20) != 0;
    g.ucBankNum = static_cast<u8>(g.SuperDie ? 2 : 1 + ((pick >> 4) & 1) * 3);
    g.Luns = static_cast<u8>(g.SuperDie ? 2 : 1);
    g.TotalBlock = 512;
    g.E = (pick & 0x40) ? 8 : 0;
    g.S = static_cast<u16>(g.TotalBlock / g.P / g.Luns);
    g.SectorPerPage = 4;  // 2 KB pages keep the walks short
    std::memset(g.ucCEMap, 0xFF, sizeof g.ucCEMap);
    for (int b = 0; b < g.ucBankNum * g.Luns; ++b)
        for (int ch = 0; ch < g.C; ++ch)
            if (!((pick & 0x80) && b == 1)) g.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
    env.set.DisableMptLog = 0x05;
    if (!vRM_CheckGeometry(g)) return false;
    g.U = g.N;
    return true;
}

}  // namespace fuzzsupport
