// Store is only declared; a null pointer to Store<> needs no complete type.
template <typename T = int> class Store;
Store<> *first() { return nullptr; }
