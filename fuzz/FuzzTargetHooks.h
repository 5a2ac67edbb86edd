// Included before each fuzz target's own code. All targets are one program (FuzzMain.cpp), so a
// hook of libFuzzer's other than LLVMFuzzerTestOneInput and LLVMFuzzerInitialize (which the build
// renames per target) would be every target's: a target that defines one does not compile.
#pragma once
#pragma GCC poison LLVMFuzzerCustomMutator LLVMFuzzerCustomCrossOver
