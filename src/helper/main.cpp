#include <cstdio>

int main() {
    std::fputs("tarn-helper: noch nicht betriebsbereit\n", stderr);
    return 1;
}
