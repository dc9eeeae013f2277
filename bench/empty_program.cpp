// The floor: a C++ program that does nothing, linked like the test executables (it loads the
// same shared libraries).

int main() { return 0; }
