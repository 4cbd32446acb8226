#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

std::FILE* stream_holding(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    std::rewind(stream);
    return stream;
}

std::string contents_of(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

void read_bytes(const std::string& bytes, RecordTable& table, LineAllocator allocate) {
    std::FILE* input = stream_holding(bytes);
    read_index(input, table, allocate);
    std::fclose(input);
}

std::vector<std::string> lines_of(const RecordTable& table) {
    std::vector<std::string> lines;
    for (int i = 0; i < table.count; ++i) {
        lines.emplace_back(table.entries[i].line, table.entries[i].length);
    }
    return lines;
}

namespace {

struct FailingSource {
    std::string bytes;
    std::size_t position = 0;
};

ssize_t read_then_fail(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->position == source->bytes.size()) {
        errno = EIO;
        return -1;
    }
    const std::size_t n = std::min(size, source->bytes.size() - source->position);
    source->bytes.copy(buffer, n, source->position);
    source->position += n;
    return static_cast<ssize_t>(n);
}

int close_source(void* cookie) {
    delete static_cast<FailingSource*>(cookie);
    return 0;
}

ssize_t refuse_write(void*, const char*, std::size_t) {
    errno = ENOSPC;
    return -1;
}

}  // namespace

std::FILE* stream_failing_after(const std::string& bytes) {
    cookie_io_functions_t functions{};
    functions.read = read_then_fail;
    functions.close = close_source;
    return fopencookie(new FailingSource{bytes}, "rb", functions);
}

std::FILE* stream_refusing_writes() {
    cookie_io_functions_t functions{};
    functions.write = refuse_write;
    return fopencookie(nullptr, "wb", functions);
}
