// Moving a port's controller between its loader, a program in its RAM and its system firmware,
// and the long steps of the diagnostic program.
#pragma once

#include <string>

#include "KQLib/records/KQTypes.h"

// Model texts by which the controller tells its mode through IDENTIFY.
inline constexpr const char* kLoaderModel = "Generi Loader SATA Device";
inline constexpr const char* kSecureLoaderModel = "Security_Loader_SATA_Device";
inline constexpr const char* kGdpModel = "Zarvonik GDP";
inline constexpr const char* kRdtModel = "Zarvonik RDT";

// Which of those IDENTIFY's model text (bytes 54-93, byte pairs swapped) begins with, and the line
// the drive-information windows log and show for it ("######### - RDT Mode Port(%d)\n", port 1-based).
enum class ModelKind : u8 { Rdt, Gdp, Loader, SecureLoader, Unknown };
ModelKind IdentifyModelKind(const u8* identify512);
std::string ModelKindLine(ModelKind kind, u8 port);

// INQUIRY vendor and product texts of a controller in its loader, behind a USB bridge (a port on
// the USB command path, where IDENTIFY cannot be sent).
inline constexpr const char* kUsbLoaderInquiry = "Generic FCR USB Loader ";

// Jump events of the loader jump.
inline constexpr u8 kJumpEventBoot = 0;          // boot the firmware in NAND; the caller checks the mode
inline constexpr u8 kJumpEventLoader = 1;        // enter the loader
inline constexpr u8 kJumpEventSpiLoader = 3;     // enter the loader, SPI variant
inline constexpr u8 kJumpEventForceLoader = 10;  // enter the loader; nobody waits for it to answer

// Kinds of VA_GDP_ExecProg.
inline constexpr u8 kExecProgPreformat = 2;
inline constexpr u8 kExecProg3 = 3;
inline constexpr u8 kExecProgEraseSPI = 5;
inline constexpr u8 kExecProgPreCheckCodeBlock = 6;
inline constexpr u8 kExecProg7 = 7;

bool VA_EnableVendorCmd(u8 port, bool enable);
// What the mode checks log where the USB command path cannot show the controller's mode.
inline constexpr const char* kUsbCommandPathLine = "######### - USB Command Path!\n";
// A port whose vendor commands go to a USB bridge as SCSI blocks (no IDENTIFY there).
bool VA_UsbCommandPath(u8 port);
// Whether a USB-bridge port's INQUIRY shows the controller's loader: 1 it does, 0 it shows something
// else, -1 INQUIRY failed (nothing is known).
int VA_UsbShowsLoader(u8 port);

// Which code answers on a port of the USB command path, where IDENTIFY cannot be sent. The drive
// is asked, in this order: the bridge's INQUIRY (the loader shows there; a failed INQUIRY is no
// answer), the system firmware's device information, a read that only the diagnostic program
// answers (its NAND-sweep result), and the sorting program's status page, which must carry its
// "SORT" mark (the diagnostic program answers that command too, so it is asked first). A drive
// that answers INQUIRY and none of the others runs nothing the tool knows.
enum class UsbProgram : u8 { NoAnswer, Loader, SystemFirmware, Diagnostic, Sorting, Unknown };
UsbProgram VA_UsbProgram(u8 port);
const char* UsbProgramName(UsbProgram program);
bool VA_JumpToLoader(u8 port, u8 event);
bool VA_JumpToPRAM(u8 port);
[[nodiscard]] bool VA_WriteCodeToMem(u8 port, const void* code, u32 sectors, u32 ramAddress);
bool VA_GDP_ExecProg(u8 port, u8 kind, u8 mode, u8 searchType, u8 threshold);
