// The rewrite's record of a try on a port, and the one drive it lets a port's next try take for the
// drive of an earlier backup.
//
// A drive whose code block holds no system code page names nobody: a single copy cut during its
// erase or its first pages leaves nothing of the drive's identity on it. Such a drive is taken for
// the drive of an earlier backup only when it is the drive the port's own last try left so: before
// the first erase a try records which drive it writes (the serial number and WWN of its code block,
// the serial number and WWN the diagnostic program gives in IDENTIFY, the backup folder), and the
// record goes once the write passed or touched nothing. Any other drive without a system code page
// (a drive never downloaded, one cleared with Erase CB, one from another line, a drive put on the
// port after a cut) matches no record: its port fails and nothing is written to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/records/KQTypes.h"

struct CodeBlockTry {
    u8 port = 0;
    std::string serial, wwn;            // of the drive's code block (its kept IDENTIFY image)
    std::string driveSerial, driveWwn;  // what the diagnostic program answers; empty where no IDENTIFY passes
    std::filesystem::path folder;       // the backup the write comes from
};

// "Raw_Data/CB_Try_P<port from 1>.txt" in the program folder.
std::filesystem::path CodeBlockTryFile(u8 port);
// The record as its file holds it: one "Name=value" line each, every byte of a value outside
// printable ASCII, a blank and "%" as %XX.
std::string CodeBlockTryText(const CodeBlockTry& t);
// nullopt when the text is not a whole record.
std::optional<CodeBlockTry> ParseCodeBlockTry(const std::string& text);
bool SaveCodeBlockTry(const CodeBlockTry& t, std::string* error = nullptr);
std::optional<CodeBlockTry> LoadCodeBlockTry(u8 port);
void ForgetCodeBlockTry(u8 port);

// The serial number and WWN the drive's running program gives in IDENTIFY (the diagnostic
// program's: the controller's own); empty when IDENTIFY does not pass the port.
void DiagnosticIdentity(u8 port, std::string& serial, std::string& wwn);

// The backup to take for the port's drive, which holds no system code page: that of the drive the
// port's last try left unfinished, when the diagnostic program names this drive as it named that
// one, loaded whole from the recorded folder and carrying the recorded serial number and WWN.
// nullopt with the reason otherwise; `folder` gets where the backup lies.
std::optional<CodeBlockBackup> CutDriveBackup(u8 port, std::string& why,
                                              std::filesystem::path* folder = nullptr);

// CodeBlock_WritePage with the try recorded around it: the drive's identity comes from the backup,
// `folder` is where that backup lies. A record that cannot be saved refuses the write (nothing
// erased). False with the reason in `why` as CodeBlock_WritePage.
bool CodeBlock_WriteRecorded(u8 port, const CodeBlockBackup& backup, const std::filesystem::path& folder,
                             const CodeBlockWriteOptions& options, std::string* why = nullptr);
