// Returns its argument unchanged; C linkage keeps the symbol free of C++ name mangling.
extern "C" int fen_hook(int v) { return v; }
