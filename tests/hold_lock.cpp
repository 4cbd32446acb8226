// Holds a read lock on a file as another program would, for the
// end-to-end tests of the lock that runs writing one file in place take:
//
//   hold_lock KIND FILE
//
// opens FILE for reading and takes a read lock on all of it, a record lock
// of the process (KIND "record") or a lock of the open file (KIND
// "open-file"); then creates "locked" in the current folder and holds the
// lock until "release" appears there (at most a minute). It removes both
// names and ends with status 0, or 1 when FILE could not be opened or
// locked.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const int file = open(argv[2], O_RDONLY);
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    const int command = std::strcmp(argv[1], "open-file") == 0 ? F_OFD_SETLK : F_SETLK;
#else
    const int command = F_SETLK;
#endif
    if (file < 0 || fcntl(file, command, &lock) != 0) {
        std::perror("hold_lock");
        return 1;
    }
    const int marker = open("locked", O_WRONLY | O_CREAT, 0644);
    close(marker);
    for (int wait = 0; wait < 6000 && access("release", F_OK) != 0; ++wait) {
        usleep(10000);
    }
    unlink("release");
    unlink("locked");
    close(file);
    return 0;
}
