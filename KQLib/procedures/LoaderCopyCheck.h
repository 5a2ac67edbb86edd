// What every download of the loader block checks, the production download (MPT and SORT) and the
// code-block rewrite alike: the system firmware file whole before the first erase, and each copy,
// once it reads back whole, the way the loader and the firmware will take it, before the copy is
// counted as written and before the other copy is erased.
//
// The checks read the drive through the same page reads as everything else and share no code with
// the builders of the pages they look at: the info page must place the code parts the firmware's
// bin header page names, the header page must be the file's own, every code byte the file's, and
// the system parameter page must carry the identity this drive is meant to have.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

// The serial number (20 characters, trailing blanks kept) and WWN (16 hexadecimal digits) of an
// IDENTIFY image.
std::string IdentifySerial(std::span<const u8> identify);
std::string IdentifyWwn(std::span<const u8> identify);

// The system firmware file of the settings ([Setting]'s firmware, as the firmware-file check found
// it), checked whole: its tag, each of the three code parts the code block takes inside the file,
// the parts its header names against them (their count, load offsets and lengths: the loader
// block carries that header as its bin header page, and the firmware takes only the parts it
// names), and a system parameter page among the code. The file as it was checked and that page
// (one page long), or nullopt with the reason. Every download of the system firmware runs it:
// Execute before any drive command, each port before its first erase.
struct CodeBlockFirmware {
    std::vector<u8> file;
    std::vector<u8> paramPage;
};
std::optional<CodeBlockFirmware> CheckCodeBlockFirmware(std::string& why);

// The pages of one copy of the loader block (copy 0 or 1 of the masks, one per [channel x 8 +
// bank]) as the drive gives them, logical pages 0 to `lastPage`: each from the first die that reads
// it, an empty page where none does. Pages 0-3 are read without LDPC, the others with it.
std::vector<std::vector<u8>> ReadLoaderCopyPages(u8 port, std::span<const u16> masks, int copy, int lastPage);

// What the system parameter page of a written copy must carry for this drive.
struct CopyIdentity {
    // A rewrite: the drive's own IDENTIFY image and the parameter block it keeps, byte for byte.
    std::span<const u8> identify, dpd;
    // A download: the serial number and the WWN digits (IdentifyWwnDigits) the port handed out.
    std::string serial, wwnDigits;
    // False where the download writes the firmware file's page as it stands (an erase build): the
    // page is then the file's, byte for byte.
    bool built = true;
};

// Why copy `copy`, as the drive now holds it, would not boot as the system firmware file `fw` with
// this drive's identity; empty when it would. Read from the first die that gives each page: the
// caller has found the copy whole and alike on every die.
std::string SystemCopyRefusal(u8 port, std::span<const u16> masks, int copy, const CodeBlockFirmware& fw,
                              const CopyIdentity& identity);
// The same worded for a failed copy: "is not the firmware file as the drive would boot it: <why>".
std::string SystemCopyBootRefusal(u8 port, std::span<const u16> masks, int copy, const CodeBlockFirmware& fw,
                                  const CopyIdentity& identity);
// Why copy `copy` would not start the sorting program `image` (the port's own image, with its
// parameter block and identity): the info page places the one code part of the sorting plan, and
// the code pages hold the image.
std::string SortingCopyRefusal(u8 port, std::span<const u16> masks, int copy, std::span<const u8> image);
