// The shapes of the names the tool gives its own files in the log folder, told apart from an
// operator's files there that merely begin alike. Matched by hand, character by character: the
// patterns are fixed, and a regular expression engine compiled into the library for four of them
// cost more than the rest of the files that use them.
#pragma once

#include <optional>
#include <string_view>

// A drive's dump, "<kind>_<port>_<serial number>_MMDDhhmm.<ext>": the parameter dumps and the DQS
// sweep's delays (FWDPD, TMC, DDLY; .ms0), the remap lists' and sorting logs (ERA, RDT, L2E, FAC,
// PFT; .log) and the download's tables backup (TBLBAK; .bin). The port has 1-3 digits; the serial
// number is letters, digits, '.', '_' and '-', and may be empty.
bool IsDumpFileName(std::string_view name);

// An error report, "Error_<12 digits>_<2-3 digits>_<rest>.txt", the rest letters, digits, '.', '_'
// and '-' (a report of an earlier version carries no number in it).
bool IsErrorReportFileName(std::string_view name);

// The "No." an error report's name carries: the last part of the rest is "_<6-10 digits>", a step
// "-<digits>" after it; the digits of that number, none for any other name.
std::optional<std::string_view> ErrorReportNumberText(std::string_view name);

// An execution log, "MPT_<8 digits>_<3 digits>.txt" or "SORT_<8 digits>_<3 digits>.txt".
bool IsExecutionLogFileName(std::string_view name);
