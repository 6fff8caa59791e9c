// Placeholder until the filter core lands.
#include <cstdio>
int main() { std::puts("quenla"); return 0; }
