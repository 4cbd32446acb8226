// A Windows program that holds a file open as a previewer or an editor
// does, for the end-to-end tests of the Windows build under wine:
//
//   hold_open SHARING FILE
//
// opens FILE for reading, letting others read it and, when SHARING is
// "rw", write it too, but never delete or rename it; then creates "held"
// in the current folder and keeps FILE open until "release" appears there
// (at most a minute). It closes FILE, removes both names and ends with
// status 0, or 1 when FILE could not be opened.
#include <windows.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const DWORD sharing = std::strcmp(argv[1], "rw") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE file =
        CreateFileA(argv[2], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const HANDLE held = CreateFileA("held", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(held);
    for (int wait = 0; wait < 3000 && GetFileAttributesA("release") == INVALID_FILE_ATTRIBUTES; ++wait) {
        Sleep(20);
    }
    CloseHandle(file);
    DeleteFileA("release");
    DeleteFileA("held");
    return 0;
}
