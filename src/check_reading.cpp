#include "check_reading.hpp"

#include <algorithm>
#include <cstring>

#include "index_reader.hpp"

namespace {

bool is_line_end(char c) { return c == '\r' || c == '\n' || c == '\x1a'; }

bool holds_text(const char* bytes, std::size_t size) {
    return std::find_if_not(bytes, bytes + size, is_line_end) != bytes + size;
}

// Cuts records from the clean text and tallies the lines they make.
struct Cutter {
    IndexText& file;
    long line;             // the line the next record starts on
    SplitLine tally;       // the line being cut
    bool tally_taken;      // its first record is among those the sorter takes
    bool tally_split;      // a cut in it is followed by more than its newline
    bool last_cut;         // its last record so far was cut
    std::size_t kept_end;  // where the text of the records taken ends, once all are taken

    void close_line() {
        if (tally_split && tally_taken) {
            file.split_lines[file.split_line_count++] = tally;
        }
    }

    // Takes one record of `length` characters at `offset` of the text.
    void take(std::size_t offset, std::size_t length) {
        const std::string_view text(file.text + offset, length);
        const bool newline = text.back() == '\n';
        const bool cut = length == LINE_CHUNK && !newline;
        file.any_newline = file.any_newline || newline;
        if (line != tally.line) {
            close_line();
            tally = SplitLine{line, 0, 0};
            tally_taken = file.record_count < MAX_RECORDS;
            tally_split = false;
            last_cut = false;
        }
        tally_split = tally_split || (last_cut && text != "\n");
        tally.characters += length - (newline ? 1 : 0);
        ++tally.records;
        last_cut = cut;
        if (file.record_count < MAX_RECORDS) {
            // A record taken starts on one of the first MAX_RECORDS lines.
            file.records[file.record_count++] =
                ReadRecord{static_cast<std::uint32_t>(offset), static_cast<std::uint16_t>(line),
                           static_cast<std::uint16_t>(length)};
            kept_end = offset + length;
        } else if (file.records_past_limit++ == 0) {
            file.first_past_limit_line = line;
        }
        line += newline ? 1 : 0;
    }
};

}  // namespace

void read_index_text(std::FILE* input, IndexText& file) {
    file.record_count = 0;
    file.records_past_limit = 0;
    file.first_past_limit_line = 0;
    file.split_line_count = 0;
    file.start_size = 0;
    file.carriage_return = false;
    file.any_newline = false;
    file.ctrl_z_line = 0;
    file.text_after_ctrl_z = false;
    file.more_input = false;
    file.read_error = false;

    Cutter cutter{file, 1, SplitLine{0, 0, 0}, false, false, false, 0};
    std::size_t filled = 0;    // clean text in file.text
    std::size_t cut_from = 0;  // where the next record begins
    std::size_t raw_read = 0;
    std::size_t limit = static_cast<std::size_t>(-1);  // raw bytes to read in all, once the sorter would stop
    bool ended = false;                                // end of file or a read error
    bool stopped = false;                              // a Ctrl-Z ended the text

    // Cuts the clean text into records as far as it goes; `final` when no
    // more text will follow. `chunk_at` is where the last read's text
    // begins, `chunk_raw_start` how many raw bytes came before it.
    const auto cut_records = [&](bool final, std::size_t chunk_at, std::size_t chunk_raw_start) {
        for (;;) {
            const std::size_t length = record_length(std::string_view(file.text + cut_from, filled - cut_from), !final);
            if (length == 0) {
                return;
            }
            const bool was_full = file.record_count == MAX_RECORDS;
            cutter.take(cut_from, length);
            cut_from += length;
            if (!was_full && file.record_count == MAX_RECORDS && !stopped) {
                // The sorter stops reading here; the checker reads a little
                // further. The clean offset is at most the raw one, so this
                // never reads more.
                limit = chunk_raw_start + (cut_from - std::min(cut_from, chunk_at)) + READ_PAST_SORTER;
            }
        }
    };

    while (!ended && raw_read < limit) {
        if (file.record_count == MAX_RECORDS && cut_from > cutter.kept_end) {
            // Past the records taken only the record being cut is kept.
            std::memmove(file.text + cutter.kept_end, file.text + cut_from, filled - cut_from);
            filled -= cut_from - cutter.kept_end;
            cut_from = cutter.kept_end;
        }
        char* const chunk = file.text + filled;
        const std::size_t wanted = std::min(READ_CHUNK_SIZE, limit - raw_read);
        const std::size_t got = std::fread(chunk, 1, wanted, input);
        if (got < wanted) {
            ended = true;
            file.read_error = std::ferror(input) != 0;
        }
        const std::size_t start_taken = std::min(got, FILE_START_SIZE - file.start_size);
        std::memcpy(file.start + file.start_size, chunk, start_taken);
        file.start_size += start_taken;
        if (stopped) {
            file.text_after_ctrl_z = holds_text(chunk, got);
        } else {
            const DosBlock dos = apply_dos_rules(chunk, got);
            file.carriage_return = file.carriage_return || dos.length < dos.used;
            if (dos.ended) {
                stopped = true;
                // The bytes after the Ctrl-Z are still as read.
                file.text_after_ctrl_z = holds_text(chunk + dos.used + 1, got - dos.used - 1);
                limit = std::min(limit, raw_read + dos.used + 1 + READ_PAST_SORTER);
            }
            const std::size_t chunk_at = filled;
            filled += dos.length;
            cut_records(ended || stopped, chunk_at, raw_read);
        }
        raw_read += got;
        if (file.text_after_ctrl_z) {
            break;  // nothing more to learn
        }
    }
    if (!ended && !stopped) {
        // Read to the limit: the last piece read is a record of its own, and
        // the file may go on.
        cut_records(true, filled, raw_read);
        const int next = std::fgetc(input);
        file.more_input = next != EOF;
        file.read_error = file.read_error || std::ferror(input) != 0;
    }
    cutter.close_line();
    if (stopped) {
        file.ctrl_z_line = cutter.line;
    }
}
