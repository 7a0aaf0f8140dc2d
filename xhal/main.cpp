#include <cstdio>

int main() {
    std::puts("XHAL: not built yet");
    return 0;
}
