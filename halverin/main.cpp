#include <cstdio>

int main() {
    std::puts("HALVERIN: not built yet");
    return 0;
}
