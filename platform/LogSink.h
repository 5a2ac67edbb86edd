// Where the tool's debugger output goes. On the station it is standard error when asked for
// (FENMORA_LOG_STDERR=1 or SetLogToStderr); tests install a capture to read the lines back.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// True when a line given to DebugOutput reaches anyone: standard error is on or a listener is
// installed. Writers skip formatting a line nobody reads.
bool LogWanted();

// One call per line; every line reaches every listener whole.
void DebugOutput(std::string_view text);

void SetLogToStderr(bool on);

// A listener that receives every debugger-output line. Lines of several ports may reach it at the
// same time: it does its own locking. Returns an id for RemoveLogListener.
int AddLogListener(std::function<void(std::string_view)> listener);
void RemoveLogListener(int id);

}  // namespace platform
