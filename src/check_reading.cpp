#include "check_reading.hpp"

#include <algorithm>

#include "index_reader.hpp"
#include "index_record.hpp"

namespace {

constexpr std::size_t CHUNK_SIZE = std::size_t{64} * 1024;

bool is_line_end(char c) { return c == '\r' || c == '\n' || c == '\x1a'; }

bool holds_text(const char* bytes, std::size_t size) {
    return std::find_if_not(bytes, bytes + size, is_line_end) != bytes + size;
}

// The raw offset in `raw` of the `clean_length`-th character that the DOS
// rules keep of it: CRs take no place in the clean text.
std::size_t raw_offset_of(const char* raw, std::size_t clean_length) {
    std::size_t at = 0;
    for (std::size_t kept = 0; kept < clean_length; ++at) {
        kept += raw[at] != '\r' ? 1 : 0;
    }
    return at;
}

}  // namespace

IndexText read_index_text(std::FILE* input) {
    IndexText text;
    text.records.reserve(std::size_t{2} * MAX_RECORDS);
    static char chunk[CHUNK_SIZE];
    std::size_t raw_read = 0;
    std::size_t limit = static_cast<std::size_t>(-1);  // raw bytes to read in all, once the sorter would stop
    std::size_t cut_up_to = 0;                         // the clean text before this is cut into records
    long line = 1;
    bool ended = false;    // end of file or a read error
    bool stopped = false;  // a Ctrl-Z ended the text

    // Cuts the clean text into records as far as it goes; `final` when no
    // more text will follow.
    const auto cut_records = [&](bool final, const char* raw, std::size_t clean_before) {
        for (;;) {
            const std::string_view rest = std::string_view(text.clean).substr(cut_up_to);
            const std::size_t length = record_length(rest, !final);
            if (length == 0) {
                return;
            }
            const bool cut = length == LINE_CHUNK && rest[length - 1] != '\n';
            text.records.push_back(ReadRecord{cut_up_to, length, line, cut});
            cut_up_to += length;
            line += rest[length - 1] == '\n' ? 1 : 0;
            if (text.records.size() == static_cast<std::size_t>(MAX_RECORDS) && !stopped) {
                // The sorter stops reading here; the checker reads a little further.
                limit = raw_read + raw_offset_of(raw, cut_up_to - clean_before) + READ_PAST_SORTER;
            }
        }
    };

    while (!ended && raw_read < limit) {
        const std::size_t wanted = std::min(CHUNK_SIZE, limit - raw_read);
        const std::size_t got = std::fread(chunk, 1, wanted, input);
        if (got < wanted) {
            ended = true;
            text.read_error = std::ferror(input) != 0;
        }
        if (text.start.size() < FILE_START_SIZE) {
            text.start.append(chunk, std::min(got, FILE_START_SIZE - text.start.size()));
        }
        if (stopped) {
            text.text_after_ctrl_z = holds_text(chunk, got);
        } else {
            const std::size_t clean_before = text.clean.size();
            text.clean.append(chunk, got);
            const DosBlock dos = apply_dos_rules(&text.clean[clean_before], got);
            text.clean.resize(clean_before + dos.length);
            text.carriage_return = text.carriage_return || dos.length < dos.used;
            if (dos.ended) {
                stopped = true;
                text.text_after_ctrl_z = holds_text(chunk + dos.used + 1, got - dos.used - 1);
                limit = std::min(limit, raw_read + dos.used + 1 + READ_PAST_SORTER);
            }
            cut_records(ended || stopped, chunk, clean_before);
        }
        raw_read += got;
        if (text.text_after_ctrl_z) {
            break;  // nothing more to learn
        }
    }
    if (!ended && !stopped) {
        // Read to the limit: the last piece read is a record of its own, and
        // the file may go on.
        cut_records(true, chunk, text.clean.size());
        const int next = std::fgetc(input);
        text.more_input = next != EOF;
        text.read_error = text.read_error || std::ferror(input) != 0;
    }
    if (stopped) {
        text.ctrl_z_line = line;
    }
    return text;
}
