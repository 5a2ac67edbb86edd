// The rewrite's record of a try, and the one drive it lets a later try take for the drive of an
// earlier backup.
//
// A drive whose code block holds no system code page names nobody: a single copy cut during its
// erase or its first pages leaves nothing of the drive's identity on it. Such a drive is taken for
// the drive of an earlier backup only when it is a drive an earlier try left so: before the first
// erase a try records which drive it writes (the serial number and WWN of its code block, the
// serial number and WWN the diagnostic program gives in IDENTIFY, the backup's index file), one
// record per drive, and the record goes once that drive's write passed or when the try touched
// nothing. The cut drive may come back on any port. It is known again only by an identity the tool
// could read from it: a drive the diagnostic program names as it named the recorded one. Where
// IDENTIFY does not pass the bridge, on either try, nothing matches by itself: the operator is shown
// the recorded drive and asked (without a window the answer is No), and the port fails with how
// to bring the cut drive back. Any other drive without a system code page (a drive never
// downloaded, one cleared with Erase CB, one from another line, a drive put on the port after a
// cut) matches no record: its port fails and nothing is written to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/records/KQTypes.h"

struct CodeBlockTry {
    u8 port = 0;              // the port the try ran on
    std::string serial, wwn;  // of the drive's code block (its kept IDENTIFY image)
    std::string driveSerial,
        driveWwn;  // what the diagnostic program answers; empty where it could not be read
    // The backup's index file: relative to "Raw_Data" when it lies inside it (the station folder
    // may move), else as it was chosen.
    std::filesystem::path index;
    // A check of the drive's own defect pages in that backup (CodeBlockTables): two drives that
    // carry one code-block identity (a settings file restored) keep records of their own. Empty in
    // records of earlier versions.
    std::string tables;
};

// The check of a backup's defect pages (logical pages 4-7, the drive's factory bad blocks), as a
// record keeps it: what tells apart two drives that carry the same identity.
std::string CodeBlockTables(const CodeBlockBackup& backup);
// Whether two records are of one drive: the same code-block identity, the same identity from the
// diagnostic program, and (where both records have it) the same defect pages.
bool SameRecordedDrive(const CodeBlockTry& a, const CodeBlockTry& b);

// "Raw_Data/CB_Try_<serial>_<WWN>_<check>.txt" in the program folder: the drive's record; the
// check covers every identity of the drive the record holds.
std::filesystem::path CodeBlockTryFile(const CodeBlockTry& t);
// The record as its file holds it: one "Name=value" line each, every byte of a value outside
// printable ASCII, a blank and "%" as %XX.
std::string CodeBlockTryText(const CodeBlockTry& t);
// nullopt when the text is not a whole record. A record of an earlier version (one per port,
// "Folder=" with the backup folder) reads as the same record.
std::optional<CodeBlockTry> ParseCodeBlockTry(const std::string& text);
// The index file a record names, where it now lies.
std::filesystem::path CodeBlockTryIndex(const CodeBlockTry& t);
// The record of a try that writes from `indexFile`: the index as the record keeps it.
std::filesystem::path CodeBlockTryIndexName(const std::filesystem::path& indexFile);
[[nodiscard]] bool SaveCodeBlockTry(const CodeBlockTry& t, std::string* error = nullptr);
// Every drive an earlier try left unfinished: the records under "Raw_Data", the port's own first,
// then the newest. The records of tries that are writing their drives now (on other ports of this
// run) are not among them: those drives are on their ports.
std::vector<CodeBlockTry> UnfinishedCodeBlockTries(u8 port);
std::optional<CodeBlockTry> LoadCodeBlockTry(const std::string& serial, const std::string& wwn);
// Removes every record of the drive `t` names (SameRecordedDrive): never a record of another drive
// that carries the same code-block identity.
void ForgetCodeBlockTry(const CodeBlockTry& t);

// Why the drive on the port is not the drive whose backup is given, by a second fact than its
// name: the blocks the backup's defect pages list as bad must read as factory bad blocks on the
// drive (most of a sample of them), and a block they do not list must read. Empty when the drive
// agrees.
std::string FactoryBadBlocksDisagree(u8 port, const CodeBlockBackup& backup);
// Whether such a reason says the two could not be compared at all (nothing listed to compare, the
// drive's pages unreadable), rather than that they differ.
bool FactoryBadBlocksNotCompared(const std::string& why);

// The serial number and WWN the drive's running program gives in IDENTIFY (the diagnostic
// program's: the controller's own). False, both empty, when they could not be read: IDENTIFY does
// not pass the port, or it names no serial number.
bool DiagnosticIdentity(u8 port, std::string& serial, std::string& wwn);

// The backup to take for the port's drive, which holds no system code page: that of a drive an
// earlier try left unfinished, when the diagnostic program names this drive as it named that one
// (or, where either could not be named, the operator says it is), loaded whole and carrying the
// recorded serial number and WWN, and when the drive's factory bad blocks agree with that backup's
// defect pages. nullopt with the reason otherwise; `index` gets the backup's index file. The
// operator is asked only about a recorded drive whose factory bad blocks the drive has; a reason
// names no other drive unless it may be this one.
std::optional<CodeBlockBackup> CutDriveBackup(u8 port, std::string& why,
                                              std::filesystem::path* index = nullptr);

// CodeBlock_WritePage with the try recorded around it: the drive's identity comes from the backup,
// `indexFile` is that backup's index file. A record that cannot be saved refuses the write
// (nothing erased). False with the reason in `why` as CodeBlock_WritePage.
[[nodiscard]] bool CodeBlock_WriteRecorded(u8 port, const CodeBlockBackup& backup,
                                           const std::filesystem::path& indexFile,
                                           const CodeBlockWriteOptions& options, std::string* why = nullptr);
