// A floor: a C++ program that does nothing, linked fully static (no dynamic loader at all).

int main() { return 0; }
