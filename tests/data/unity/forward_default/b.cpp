// Declares Store with its default argument, which may be given only once per translation unit.
template <typename T = int> class Store;
Store<> *second() { return nullptr; }
