// The step "Get Loader Block": which blocks among 0-3 of every die hold the loader block and the
// firmware. Code blocks that an earlier production wrote are taken again; otherwise the
// diagnostic program proposes them. The choice goes into the port's record, where the download
// and the loader-block writer take it.
#pragma once

#include "KQLib/records/KQTypes.h"

// Caption of the operator's message when a drive has too few code blocks.
inline constexpr const char* kCodeBlockPromptCaption = "Get Loader Block";
// How long the message waits for the operator before the step goes on (and fails).
inline constexpr unsigned kCodeBlockPromptMs = 60000;

// Looks for loader blocks already in the NAND. work: the worker's 128 KB buffer; the 32 code-block
// masks ([channel][bank], bit k = block k) are left at its start. True when one was found.
bool VP_SearchCodeBlock(u8 port, u8* work);
// Chooses at most two code blocks per die. True when the choice reaches [DeviceSetting]
// MPTCB_Threshold.
bool PROC_GetLoaderBlock(u8 port, u8* work);
