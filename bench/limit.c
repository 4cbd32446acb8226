/*
 * The limit of tavelix-index's job: the same bytes in masth.sor and on the
 * console, made with nothing that the job does not need, so that the program
 * can be timed against it in the same pairs (bench/compare.sh). It is fixed:
 * it changes only where its bytes differ from the program's.
 *
 * masth.ind is read with read() in 64 KiB reads into one held buffer, CRs
 * dropped and the first Ctrl-Z ending the text; records are cut at the
 * newline or after 509 characters, at most 900. Each key is the first 11
 * letters (exactly five: none), packed base 27 with the input position in
 * the low bits, and sorted by a stable LSD radix sort. Each entry that begins
 * with '!' goes into one output buffer as backslash and 2, its heading recast
 * sixteen bytes at a time with SSSE3 and a scalar tail, its tail and CR LF.
 * The buffer is written to a temporary file beside masth.sor, made with
 * O_EXCL under a random name and removed on the ending signals, which takes
 * the old file's owner, group, extended attributes and mode, and is renamed
 * over masth.sor. Unlike the program it has no rules for links, files
 * written in place or a shortage of storage, says nothing on standard
 * error, and needs a processor with SSSE3.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <tmmintrin.h>
#include <unistd.h>

enum {
    MAX_RECORDS = 900,
    LINE_CHUNK = 509,
    KEY_LETTERS = 11,
    BLANKED_LETTER_COUNT = 5,
    READ_SIZE = 64 * 1024,
    INDEX_BITS = 10,
    /* Room past the ends of the buffers for the block loads and stores. */
    SLACK = 32,
};

static const char BANNER[] =
    "\n Tavelix index massage and sort. \n"
    "     Input file is 'masth.ind'. \n"
    "     Output file is 'masth.sor'.\n";
static const char MISSING[] = "\n Sorry ... I can't find the index file \n `masth.ind` \n";
static const char OUTPUT_NAME[] = "masth.sor";
static const char ACCESS_ACL[] = "system.posix_acl_access";

/* Before each read the text cut into records is at most 899 records and the
 * rest less than one, so a read always fits behind it. */
static char text[MAX_RECORDS * LINE_CHUNK + READ_SIZE + SLACK];
static char out[MAX_RECORDS * (2 * LINE_CHUNK + 4) + SLACK];
static uint32_t record_start[MAX_RECORDS];
static uint16_t record_length[MAX_RECORDS];
static uint64_t words[MAX_RECORDS];
static uint64_t sorted[MAX_RECORDS];
static char names[64 * 1024];
static char value[64 * 1024];

/* The temporary file, which the ending signals remove. */
static char temporary[sizeof OUTPUT_NAME + 24];
static volatile sig_atomic_t temporary_made;
static const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

static void say(const char *message, size_t length) {
    if (write(1, message, length) < 0) {
        /* The console is not the product. */
    }
}

static void remove_and_end(int signal_number) {
    if (temporary_made) {
        unlink(temporary);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static int fail(void) {
    if (temporary_made) {
        unlink(temporary);
    }
    return 1;
}

static size_t drop_carriage_returns(char *bytes, size_t size) {
    char *write_at = memchr(bytes, '\r', size);
    if (write_at == NULL) {
        return size;
    }
    const char *const end = bytes + size;
    const char *read_at = write_at + 1;
    while (read_at < end) {
        const char *next = memchr(read_at, '\r', (size_t)(end - read_at));
        if (next == NULL) {
            next = end;
        }
        memmove(write_at, read_at, (size_t)(next - read_at));
        write_at += next - read_at;
        read_at = next + 1;
    }
    return (size_t)(write_at - bytes);
}

/* The key of a record as a number: its first 11 letters as digits of base
 * 27 (the low five bits of a letter are 1 to 26, a space is 0), first letter
 * most significant, then its position. */
static uint64_t sort_word(const char *record, size_t length, int position) {
    uint64_t word = 0;
    int letters = 0;
    for (size_t i = 0; i < length && letters < KEY_LETTERS; ++i) {
        const unsigned c = (unsigned char)record[i];
        if ((unsigned char)((c | 0x20u) - 'a') < 26) {
            word = word * 27 + (c & 0x1fu);
            ++letters;
        }
    }
    if (letters == BLANKED_LETTER_COUNT) {
        word = 0;
    }
    for (; letters < KEY_LETTERS; ++letters) {
        word *= 27;
    }
    return word << INDEX_BITS | (unsigned)position;
}

/* Stable, eight bits at a time above the position bits, which are in order
 * already; a digit that all words share is skipped. */
static const uint64_t *sort_words(int count) {
    enum { DIGITS = 7 };
    static uint32_t counts[DIGITS][256];
    for (int i = 0; i < count; ++i) {
        for (int d = 0; d < DIGITS; ++d) {
            ++counts[d][words[i] >> (INDEX_BITS + 8 * d) & 0xff];
        }
    }
    uint64_t *from = words;
    uint64_t *to = sorted;
    for (int d = 0; d < DIGITS; ++d) {
        const unsigned shift = (unsigned)(INDEX_BITS + 8 * d);
        if (count == 0 || counts[d][from[0] >> shift & 0xff] == (uint32_t)count) {
            continue;
        }
        uint32_t place = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32_t here = counts[d][b];
            counts[d][b] = place;
            place += here;
        }
        for (int i = 0; i < count; ++i) {
            to[counts[d][from[i] >> shift & 0xff]++] = from[i];
        }
        uint64_t *const swap = from;
        from = to;
        to = swap;
    }
    return from;
}

/* What four heading bytes become, by the kind of each (0 plain, 1 a
 * backslash, 2 the star that begins a mark, 3 the rest of a mark), indexed
 * by their four low kind bits and then their four high ones: the bytes to
 * take (0x80 and above take nothing) and to add, eight of each, little
 * endian, and how many of the eight are kept. */
#define KIND(i, j) ((((i) >> (j)) & 1) | ((((i) >> ((j) + 4)) & 1) << 1))
#define WIDTH(i, j) (KIND(i, j) == 0 ? 1 : KIND(i, j) == 3 ? 0 : 2)
#define AT1(i) WIDTH(i, 0)
#define AT2(i) (AT1(i) + WIDTH(i, 1))
#define AT3(i) (AT2(i) + WIDTH(i, 2))
#define LENGTH(i) (AT3(i) + WIDTH(i, 3))
#define TAKE_OF(i, j)                            \
    (KIND(i, j) == 0   ? (uint64_t)(j)           \
     : KIND(i, j) == 1 ? (uint64_t)(j) | 0x8000u \
     : KIND(i, j) == 2 ? (uint64_t)0x8080u       \
                       : (uint64_t)0)
#define ADD_OF(i, j) (KIND(i, j) == 1 ? (uint64_t)0x3100u : KIND(i, j) == 2 ? (uint64_t)0x0a0du : (uint64_t)0)
#define SPREAD(i, OF) (OF(i, 0) | OF(i, 1) << 8 * AT1(i) | OF(i, 2) << 8 * AT2(i) | OF(i, 3) << 8 * AT3(i))
#define ROW(i) {SPREAD(i, TAKE_OF), SPREAD(i, ADD_OF)}
#define ROWS4(i) ROW(i), ROW((i) + 1), ROW((i) + 2), ROW((i) + 3)
#define ROWS16(i) ROWS4(i), ROWS4((i) + 4), ROWS4((i) + 8), ROWS4((i) + 12)
#define ROWS64(i) ROWS16(i), ROWS16((i) + 16), ROWS16((i) + 32), ROWS16((i) + 48)
#define LENGTHS4(i) LENGTH(i), LENGTH((i) + 1), LENGTH((i) + 2), LENGTH((i) + 3)
#define LENGTHS16(i) LENGTHS4(i), LENGTHS4((i) + 4), LENGTHS4((i) + 8), LENGTHS4((i) + 12)
#define LENGTHS64(i) LENGTHS16(i), LENGTHS16((i) + 16), LENGTHS16((i) + 32), LENGTHS16((i) + 48)

static const uint64_t FOUR_BYTES[256][2]
    __attribute__((aligned(16))) = {ROWS64(0), ROWS64(64), ROWS64(128), ROWS64(192)};
static const unsigned char FOUR_BYTE_LENGTHS[256] = {LENGTHS64(0), LENGTHS64(64), LENGTHS64(128), LENGTHS64(192)};

/* The heading [p, end) recast into `to`: each "*" "/" "*" read from left to
 * right becomes CR LF, each backslash gains a 1. Blocks of sixteen may look
 * up to two bytes past `end`, where the buffer still has bytes; a mark found
 * there is dropped. A mark taken at the end of a block swallows the first
 * bytes of the next, which therefore starts past them. */
__attribute__((target("ssse3"))) static char *recast_heading(const char *p, const char *end, char *to) {
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i star = _mm_set1_epi8('*');
    const __m128i slash = _mm_set1_epi8('/');
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128((const __m128i *)p);
        const __m128i next = _mm_loadu_si128((const __m128i *)(p + 1));
        const __m128i after = _mm_loadu_si128((const __m128i *)(p + 2));
        const unsigned backslashes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash));
        unsigned taken = (unsigned)_mm_movemask_epi8(_mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(bytes, star), _mm_cmpeq_epi8(next, slash)), _mm_cmpeq_epi8(after, star)));
        if (end - p < 18) {
            taken &= (1u << (end - p - 2)) - 1;
        }
        if ((taken & taken << 2) != 0) {
            /* In "*" "/" "*" "/" "*" only the first mark is one. */
            for (int i = 2; i < 16; ++i) {
                if ((taken >> i & 1) != 0 && (taken >> (i - 2) & 1) != 0) {
                    taken &= ~(1u << i);
                }
            }
        }
        const unsigned swallowed = (taken << 1 | taken << 2) & 0xffffu;
        const unsigned low = backslashes | swallowed;
        const unsigned high = taken | swallowed;
        for (int four = 0; four < 4; ++four) {
            const unsigned index = (low >> 4 * four & 15) | (high >> 4 * four & 15) << 4;
            const __m128i take =
                _mm_add_epi8(_mm_loadl_epi64((const __m128i *)&FOUR_BYTES[index][0]), _mm_set1_epi8((char)(4 * four)));
            const __m128i recast =
                _mm_or_si128(_mm_shuffle_epi8(bytes, take), _mm_loadl_epi64((const __m128i *)&FOUR_BYTES[index][1]));
            _mm_storel_epi64((__m128i *)to, recast);
            to += FOUR_BYTE_LENGTHS[index];
        }
        p += 16 + (taken >> 14 & 1) + 2 * (taken >> 15 & 1);
    }
    while (p < end) {
        const char c = *p;
        if (c == '*' && end - p >= 3 && p[1] == '/' && p[2] == '*') {
            *to++ = '\r';
            *to++ = '\n';
            p += 3;
        } else {
            *to++ = c;
            if (c == '\\') {
                *to++ = '1';
            }
            ++p;
        }
    }
    return to;
}

/* Names the temporary file and creates it, registered for the signal
 * handler before a signal can come between. */
static int make_temporary(void) {
    static const char HEX[] = "0123456789abcdef";
    sigset_t ending;
    sigset_t previous;
    sigemptyset(&ending);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_end;
    for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof *ENDING_SIGNALS; ++i) {
        sigaddset(&ending, ENDING_SIGNALS[i]);
    }
    action.sa_mask = ending;
    for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof *ENDING_SIGNALS; ++i) {
        struct sigaction old;
        if (sigaction(ENDING_SIGNALS[i], &action, &old) == 0 && old.sa_handler == SIG_IGN) {
            sigaction(ENDING_SIGNALS[i], &old, NULL);
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != (ssize_t)sizeof random) {
            return -1;
        }
        memcpy(temporary, OUTPUT_NAME, sizeof OUTPUT_NAME - 1);
        char *name = temporary + sizeof OUTPUT_NAME - 1;
        *name++ = '.';
        for (int digit = 0; digit < 16; ++digit) {
            *name++ = HEX[random >> 4 * digit & 15];
        }
        memcpy(name, ".tmp", 5);
        sigprocmask(SIG_BLOCK, &ending, &previous);
        const int descriptor = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        temporary_made = descriptor >= 0;
        sigprocmask(SIG_SETMASK, &previous, NULL);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    return -1;
}

/* The old masth.sor's owner, group, extended attributes and mode, onto the
 * temporary file; an access list that the folder's default gave the new
 * file goes where the old one had none. */
static int carry_settings(int descriptor) {
    struct stat old;
    if (stat(OUTPUT_NAME, &old) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (fchown(descriptor, old.st_uid, old.st_gid) != 0) {
        return -1;
    }
    ssize_t listed = listxattr(OUTPUT_NAME, names, sizeof names);
    if (listed < 0) {
        if (errno != ENOTSUP) {
            return -1;
        }
        listed = 0;
    }
    int has_access_acl = 0;
    for (ssize_t at = 0; at < listed;) {
        const char *name = names + at;
        at += (ssize_t)strlen(name) + 1;
        if (strncmp(name, "security.", 9) == 0) {
            continue;
        }
        has_access_acl |= strcmp(name, ACCESS_ACL) == 0;
        const ssize_t got = getxattr(OUTPUT_NAME, name, value, sizeof value);
        if (got < 0 || fsetxattr(descriptor, name, value, (size_t)got, 0) != 0) {
            return -1;
        }
    }
    if (!has_access_acl && fremovexattr(descriptor, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return -1;
    }
    return fchmod(descriptor, old.st_mode & 07777);
}

int main(void) {
    say(BANNER, sizeof BANNER - 1);
    const int input = open("masth.ind", O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        say(MISSING, sizeof MISSING - 1);
        return 1;
    }
    const int output = make_temporary();
    if (output < 0 || carry_settings(output) != 0) {
        return fail();
    }

    int count = 0;
    size_t start = 0;
    size_t filled = 0;
    int ended = 0;
    for (;;) {
        while (count < MAX_RECORDS) {
            const size_t left = filled - start;
            const char *const newline = memchr(text + start, '\n', left < LINE_CHUNK ? left : LINE_CHUNK);
            size_t length = 0;
            if (newline != NULL) {
                length = (size_t)(newline - (text + start)) + 1;
            } else if (left >= LINE_CHUNK) {
                length = LINE_CHUNK;
            } else if (ended && left > 0) {
                length = left;
            } else {
                break;
            }
            record_start[count] = (uint32_t)start;
            record_length[count] = (uint16_t)length;
            words[count] = sort_word(text + start, length, count);
            ++count;
            start += length;
        }
        if (ended || count == MAX_RECORDS) {
            break;
        }
        const ssize_t got = read(input, text + filled, READ_SIZE);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        size_t clean = (size_t)got;
        const char *const control_z = memchr(text + filled, '\x1a', clean);
        if (control_z != NULL) {
            clean = (size_t)(control_z - (text + filled));
        }
        ended = got == 0 || control_z != NULL;
        filled += drop_carriage_returns(text + filled, clean);
    }
    close(input);

    const uint64_t *const order = sort_words(count);
    char message[64] = "\n ";
    char digits[4];
    size_t used = 2;
    int places = 0;
    for (int n = count; places == 0 || n > 0; n /= 10) {
        digits[places++] = (char)('0' + n % 10);
    }
    while (places > 0) {
        message[used++] = digits[--places];
    }
    static const char COUNTED[] = " index records were read and sorted. \n";
    memcpy(message + used, COUNTED, sizeof COUNTED - 1);
    say(message, used + sizeof COUNTED - 1);

    char *to = out;
    for (int i = 0; i < count; ++i) {
        const int record = (int)(order[i] & ((1u << INDEX_BITS) - 1));
        const char *const line = text + record_start[record];
        if (line[0] != '!') {
            continue;
        }
        const char *const end = line + record_length[record] - (line[record_length[record] - 1] == '\n');
        const char *const heading = line + 1 < end ? line + 1 : end;
        const char *close_mark = memchr(heading, '!', (size_t)(end - heading));
        if (close_mark == NULL) {
            close_mark = end;
        }
        *to++ = '\\';
        *to++ = '2';
        to = recast_heading(heading, close_mark, to);
        if (close_mark < end) {
            memcpy(to, close_mark + 1, (size_t)(end - close_mark - 1));
            to += end - close_mark - 1;
        }
        *to++ = '\r';
        *to++ = '\n';
    }
    for (const char *from = out; from < to;) {
        const ssize_t put = write(output, from, (size_t)(to - from));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail();
        }
        from += put;
    }
    if (close(output) != 0 || rename(temporary, OUTPUT_NAME) != 0) {
        return fail();
    }
    temporary_made = 0;
    return 0;
}
