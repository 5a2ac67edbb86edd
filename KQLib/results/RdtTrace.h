// The detail window's progress lines: most go to the program log and to the window's debug memo
// "RRT_Memo" alike; some only to one of them.
#pragma once

#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/results/RdtDetailState.h"

namespace results {

inline constexpr const char* kDebugMemo = "RRT_Memo";

// DBGMessage: the text as one more line of the debug memo, a trailing line feed included.
inline void DBGMessage(RdtDetailState& s, const std::string& text) {
    s.Memo(kDebugMemo, text);
}
// The same line to the log and the debug memo.
inline void LogAndMemo(RdtDetailState& s, const std::string& text) {
    DebugLogPrint("%s", text.c_str());
    DBGMessage(s, text);
}

}  // namespace results
