// The floor for one run of tavelix-index: a program that does nothing but
// copy masth.ind to masth.sor with read and write calls through a 128 KiB
// buffer. It is linked as the tavelix-index it is compared with.
#include <fcntl.h>
#include <unistd.h>

int main() {
    static char buffer[128 * 1024];
    const int input = open("masth.ind", O_RDONLY);
    if (input < 0) {
        return 1;
    }
    const int output = open("masth.sor", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) {
        return 1;
    }
    ssize_t got = 0;
    while ((got = read(input, buffer, sizeof buffer)) > 0) {
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = write(output, buffer + written, static_cast<size_t>(got - written));
            if (put < 0) {
                return 1;
            }
            written += put;
        }
    }
    close(input);
    return got == 0 && close(output) == 0 ? 0 : 1;
}
