#include "KQLib/run/QcDataTest.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr u64 kSectorBytes = 512;

enum class Pass { Done, Failed, Stopped };

}  // namespace

QcDataCommands DriveQcDataCommands() {
    QcDataCommands c;
    c.maxLba = [](u8 port) { return VP_GetMaxLBA(port); };
    c.writePattern = [](u8 port, std::span<u8> b, u32 sectors, u64 lba) {
        return VA_W_Pattern(port, b.data(), sectors, lba);
    };
    c.readCompare = [](u8 port, std::span<u8> b, u32 sectors, u64 lba) {
        return VA_R_Compare(port, b.data(), sectors, lba);
    };
    c.flushCache = [](u8 port) { return VC_STD_FlushCache(port) == VC_RESULT_DONE; };
    return c;
}

bool RWTestPercentageWithProgress(PortSteps& steps, const QcDataCommands& commands, std::span<u8> reply,
                                  u16 percentage, bool writeOnly, u16 cycles) {
    const u8 port = steps.Port();
    if (cycles == 0) return true;
    if (reply.size() < kQcChunkSectors * kSectorBytes) return false;
    // 64-bit all the way: a drive of 2 TiB and more is tested to its end.
    const u64 sectors = commands.maxLba(port);
    // M x p / 100 rounded down, without the product (which a nonsense capacity could overflow).
    const u64 end =
        percentage < 100 ? sectors / 100 * percentage + sectors % 100 * percentage / 100 : sectors;

    bool result = true;
    // Later cycles move data through the same buffer, so the first failure's record is kept
    // aside and put back at the end, where the step's error detail takes it from.
    std::array<u8, kQcFailRecordBytes> record{};
    bool recorded = false;
    const auto pass = [&](const std::function<bool(u8, std::span<u8>, u32, u64)>& transfer) {
        for (u64 lba = 0; lba < end;) {
            if (steps.CheckStop()) return Pass::Stopped;
            const u32 n = static_cast<u32>(std::min<u64>(kQcChunkSectors, end - lba));
            if (!transfer(port, reply, n, lba)) {
                if (!recorded) std::memcpy(record.data(), reply.data(), record.size());
                recorded = true;
                return Pass::Failed;
            }
            lba += n;
        }
        return Pass::Done;
    };

    for (u16 cycle = 0; cycle < cycles; ++cycle) {
        const Pass written = pass(commands.writePattern);
        if (written == Pass::Stopped) return false;
        if (written == Pass::Failed) result = false;
        // A flush the drive does not confirm leaves the written data unproven: the test fails.
        if (!commands.flushCache(port)) {
            DebugLogPrint("Port(%d) R/W test: FLUSH CACHE fail (cycle %d)\n", port + 1, cycle);
            result = false;
        }
        if (!steps.Sleep(kQcFlushPauseMs)) return false;
        if (writeOnly || !result) continue;
        const Pass read = pass(commands.readCompare);
        if (read == Pass::Stopped) return false;
        if (read == Pass::Failed) result = false;
    }
    std::fill(reply.begin(), reply.begin() + kQcFailRecordBytes, u8{0});
    if (recorded) std::memcpy(reply.data(), record.data(), record.size());
    return result;
}
