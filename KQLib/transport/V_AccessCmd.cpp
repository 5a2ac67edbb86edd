#include "KQLib/transport/V_AccessCmd.h"

#include <cstring>

void VcBlock::SetBytes(size_t at, const u8* src, size_t n) {
    std::memcpy(b_ + at, src, n);
}

VcResult VcSend(u8 port, u8 opcode, VcBlock& block, u8 direction, void* buffer, u32 sectors) {
    // Every command carries its header and its parameters on both kinds of port. A block sent
    // to a bridge without them is a run of zeros, which the bridge takes for TEST UNIT READY
    // and answers with success while the drive never sees the command.
    VC_FillHeader(port, opcode, block.data());
    return VC_ExecCmd(port, direction, block.data(), buffer, sectors) ? VC_RESULT_DONE : VC_RESULT_FAILED;
}
