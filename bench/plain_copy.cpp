// The floor for one run of tavelix-index: a program that does nothing but
// read masth.ind and write its bytes to masth.sor, through one buffer, with
// the same C library calls. Built statically, as tavelix-index is.
#include <cstdio>

int main() {
    static char buffer[1 << 20];
    std::FILE* input = std::fopen("masth.ind", "rb");
    if (input == nullptr) {
        return 1;
    }
    std::FILE* output = std::fopen("masth.sor", "wb");
    if (output == nullptr) {
        return 1;
    }
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, input)) > 0) {
        std::fwrite(buffer, 1, got, output);
    }
    std::fclose(input);
    return std::fclose(output) == 0 ? 0 : 1;
}
