/*
 * Holds the state of each die of a simulated drive and translates between two ways of naming one:
 * a slot of the running program's die table, and the NAND's own channel and bank. Both directions
 * decode table entries through the same helper, so they agree on the layout. Die statements change
 * the stored state, which the queries combine with the NAND geometry and the controller state.
 */
#include "drivesim/SimDies.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "KQLib/settings/FlashList.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

namespace drivesim {

namespace {

// Base 0 takes decimal, 0x hexadecimal and leading-0 octal, so "010" is 8. A leading minus is
// refused first because strtoul would accept it and wrap the value; the *end test rejects trailing
// text, as in "12a".
bool Number(const std::string& text, unsigned long max, unsigned long& out) {
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoul(text.c_str(), &end, 0);
    return !errno && !*end && out <= max;
}

bool Fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

bool ParseId(const std::string& text, std::array<u8, 6>& id) {
    if (text.size() != 12) return false;
    for (size_t i = 0; i < 6; ++i) {
        unsigned long v = 0;
        // Each pair of digits becomes one byte: "2C" is parsed as "0x2C" and stored as 44.
        if (!Number("0x" + text.substr(2 * i, 2), 0xFF, v) ||
            !std::isxdigit(static_cast<unsigned char>(text[2 * i])))
            return false;
        id[i] = static_cast<u8>(v);
    }
    return true;
}

bool ParseVid(const std::string& text, std::array<u8, 5>& vid) {
    std::istringstream in(text);
    std::string part;
    size_t n = 0;
    while (std::getline(in, part, ',')) {
        unsigned long v = 0;
        // The n test comes first so that a sixth number is refused before it could be stored past
        // the array. An empty part, as in "4,,16", fails in Number.
        if (n >= vid.size() || !Number(part, 0xFF, v)) return false;
        vid[n++] = static_cast<u8>(v);
    }
    return n == vid.size();
}

}  // namespace

DieModel& Dies(SimDrive& drive) {
    return drive.State<DieModel>();
}

bool DiePresent(SimDrive& drive, int channel, int bank) {
    const NandGeometry& g = Nand(drive).Geometry();
    // At() does not check its arguments, so the array's fixed limits are tested before it is
    // called, whatever the geometry says.
    if (channel < 0 || bank < 0 || channel >= kDieChannels || bank >= kDieBanks) return false;
    return channel < g.channels && bank < g.banks && !Dies(drive).At(channel, bank).absent;
}

namespace {

// The NAND's number of a packed die (LUN << 5 | CE << 2 | channel); nullopt outside the NAND.
std::optional<DieAt> NandDie(SimDrive& drive, u8 packed) {
    const NandGeometry& g = Nand(drive).Geometry();
    const int luns = std::max<int>(g.luns, 1), ces = g.banks / luns;
    // Example: 0x25 is channel 1, chip enable 1, LUN 1. With 4 banks and 2 LUNs there are 2 chip
    // enables per LUN, so the bank is 1 * 2 + 1 = 3.
    const int ch = packed & 3, ce = packed >> 2 & 7, lun = packed >> 5 & 3;
    if (ch >= g.channels || ce >= ces || lun >= luns) return std::nullopt;
    return DieAt{ch, lun * ces + ce};
}

}  // namespace

std::optional<DieAt> ProgramDie(SimDrive& drive, int channel, int bank) {
    const auto& table = drive.State<ControllerState>().programDies;
    if (!table) return DieAt{channel, bank};
    if (channel < 0 || channel > 3 || bank < 0 || bank >= 16) return std::nullopt;
    // The table holds four channels per bank: channel 1 of bank 2 is entry 9. An entry of 0xFF
    // means no die and is never decoded.
    const u8 e = (*table)[static_cast<size_t>(bank * 4 + channel)];
    if (e == 0xFF) return std::nullopt;
    return NandDie(drive, e);
}

std::optional<DieAt> ProgramSlot(SimDrive& drive, int channel, int bank) {
    const auto& table = drive.State<ControllerState>().programDies;
    if (!table) return DieAt{channel, bank};
    // The inverse of ProgramDie: slot 9 goes back to channel 1, bank 2. If a die is listed twice,
    // the lowest slot wins.
    for (size_t slot = 0; slot < table->size(); ++slot) {
        if ((*table)[slot] == 0xFF) continue;
        const std::optional<DieAt> die = NandDie(drive, (*table)[slot]);
        if (die && die->channel == channel && die->bank == bank)
            return DieAt{static_cast<int>(slot % 4), static_cast<int>(slot / 4)};
    }
    return std::nullopt;
}

bool DieInUse(SimDrive& drive, int channel, int bank) {
    return DiePresent(drive, channel, bank) && ProgramSlot(drive, channel, bank);
}

// The die's own ID comes first, then the flash table's record for the configured type, then the
// controller's ID. Channel and bank must be within the array.
std::array<u8, 6> DieFlashId(SimDrive& drive, int channel, int bank) {
    const SimDie& die = Dies(drive).At(channel, bank);
    if (die.flashId) return *die.flashId;
    std::array<u8, 6> id{};
    const int i = FindFlashRecord(drive.Config().flash);
    if (i >= 0)
        std::memcpy(id.data(), tbl_Flash[i].ucFlashID, id.size());
    else
        std::memcpy(id.data(), drive.State<ControllerState>().flashId.data(), id.size());
    return id;
}

bool ApplyDieStatement(SimDrive& drive, const std::vector<std::string>& words,
                       const std::map<std::string, std::string>& keys, std::string& error) {
    unsigned long ch = 0, bank = 0;
    auto chIt = keys.find("ch"), bankIt = keys.find("bank");
    if (chIt == keys.end() || bankIt == keys.end() || !Number(chIt->second, kDieChannels - 1, ch) ||
        !Number(bankIt->second, kDieBanks - 1, bank))
        return Fail(error, "die needs ch=0-3 and bank=0-7");
    // Work on a copy, stored only after everything has parsed, so a bad statement leaves the die
    // unchanged. Starting from the current state lets several statements for one die add up.
    SimDie die = Dies(drive).At(static_cast<int>(ch), static_cast<int>(bank));
    for (const std::string& w : words) {
        if (w == "absent")
            die.absent = true;
        else if (w == "slow")
            die.slow = true;
        else if (w == "fail")
            die.failing = true;
        else
            return Fail(error, "unknown die property '" + w + "'");
    }
    for (const auto& [key, value] : keys) {
        if (key == "ch" || key == "bank") continue;
        if (key == "id") {
            std::array<u8, 6> id{};
            if (!ParseId(value, id)) return Fail(error, "id needs 12 hexadecimal digits");
            die.flashId = id;
        } else if (key == "vid") {
            if (!ParseVid(value, die.vid)) return Fail(error, "vid needs five numbers of 0-255");
        } else if (key == "type") {
            unsigned long t = 0;
            if (!Number(value, 0xFF, t)) return Fail(error, "type needs a number of 0-255");
            die.nandType = static_cast<u8>(t);
        } else {
            return Fail(error, "unknown key '" + key + "'");
        }
    }
    Dies(drive).At(static_cast<int>(ch), static_cast<int>(bank)) = die;
    return true;
}

}  // namespace drivesim
