// Benchmarks of read_index, sort_records and write_sorted, and of the three
// together, on three index files held in memory:
//   typical  900 entries like a real book's index, CR LF line ends;
//   worst    900 entries of 508 characters and CR LF, each a heading of
//            about 500 characters and a page: the most bytes to read,
//            recast and write. The heading is words drawn at random from
//            alpha, Beta, gamma, {\bf x}, \cal, */*, vector and Space,
//            joined by spaces, so that its marks come at irregular gaps;
//   dense    the same, with headings of pieces drawn at random from \ab,
//            */*c, \bc, cd\, *xy, d*e and f\ and not joined: a third of
//            their bytes are marks;
//   book     900 entries of a book's index in page order, as an author's
//            run of the macro package leaves them: names with accents in
//            UTF-8 and in TeX, sub-entries, TeX markup in headings and pages,
//            cross references, CR LF line ends. The checker is timed on it.
//
// bench_index --write-inputs=DIR writes them as DIR/typical.ind,
// DIR/worst.ind, DIR/dense.ind and DIR/book.ind and exits, for the
// whole-process comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index_reader.hpp"
#include "key_sort.hpp"
#include "sorted_writer.hpp"

namespace {

std::string typical_index() {
    static const char* const headings[] = {
        "vector space",
        "{\\bf x}-axis",
        "Banach space*/*complete",
        "norm",
        "normal subgroup",
        "Hilbert space",
        "eigenvalue",
        "$\\sigma$-algebra",
        "Cauchy sequence",
        "Zorn's lemma",
        "index",
        "abelian group",
        "half-life",
        "Matrix",
        "{\\it et al.}",
        "inner product",
        "Lebesgue measure*/*outer",
        "dual space",
        "compact set",
        "\\TeX",
    };
    std::string text;
    unsigned state = 2027;
    for (int i = 0; i < 900; ++i) {
        state = state * 1103515245u + 12345u;
        const char* heading = headings[(state >> 16) % (sizeof headings / sizeof *headings)];
        text += "!" + std::string(heading) + (i % 3 == 0 ? " of kind " + std::to_string(i) : std::string()) + "!" +
                std::to_string(1 + (state >> 8) % 400) + "\r\n";
    }
    return text;
}

// 900 lines of 508 characters and CR LF: "!", a heading of words drawn at
// random from `words` (a pseudo-random sequence started at `seed`) and
// joined by `separator`, cut to fit, then "!" and a page of one to three
// digits. The heading's marks come at irregular gaps, as an author's do.
std::string long_entries(const std::vector<std::string>& words, const std::string& separator, unsigned seed) {
    std::string text;
    unsigned state = seed;
    const auto next = [&state](unsigned below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    for (int i = 0; i < 900; ++i) {
        const std::string page = std::to_string(1 + next(400));
        std::string heading;
        while (heading.size() < 508 - 2 - page.size()) {
            heading += (heading.empty() ? "" : separator) + words[next(static_cast<unsigned>(words.size()))];
        }
        heading.resize(508 - 2 - page.size());
        text += "!" + heading + "!" + page + "\r\n";
    }
    return text;
}

// A heading without its sub-heading, as a cross reference names it.
std::string main_heading(const std::string& heading) { return heading.substr(0, heading.find("*/*")); }

// 900 entries as a book's index holds them, in page order: each heading
// drawn from `headings`, the first ones more often, as a book names its
// main subjects again and again, on pages that grow through the book.
std::string book_index() {
    static const char* const headings[] = {
        "group*/*abelian",
        "Hilbert, David",
        "space*/*Hilbert",
        "Poincar\xc3\xa9, Henri",
        "G\\\"odel, Kurt",
        "series*/*convergence of",
        "$\\sigma$-algebra",
        "Euler, Leonhard",
        "function*/*continuous",
        "space*/*Banach",
        "integral*/*Lebesgue",
        "Cauchy, Augustin-Louis",
        "group*/*cyclic",
        "Riemann, Bernhard",
        "prime number*/*distribution of",
        "Noether, Emmy",
        "matrix*/*determinant of",
        "{\\it Principia Mathematica}",
        "Erd\\H{o}s, Paul",
        "space*/*metric",
        "$\\zeta$ function*/*zeros of",
        "Fr\xc3\xa9"
        "chet, Maurice",
        "series*/*Fourier",
        "Lebesgue, Henri",
        "group*/*symmetric",
        "Weierstrass, Karl",
        "{\\bf R}, the real numbers",
        "function*/*analytic",
        "Abel, Niels Henrik",
        "Amp\xc3\xa8re, Andr\xc3\xa9-Marie",
        "integral*/*Riemann",
        "Dedekind, Richard",
        "Bolyai, J\\'anos",
        "$L^p$ space",
        "Lobachevsky, Nikolai",
        "\\v{C}ech cohomology",
        "space*/*topological",
        "M\xc3\xb6"
        "bius strip",
        "matrix*/*inverse",
        "L'H\\^opital, Guillaume de",
        "Schr\xc3\xb6"
        "dinger equation",
        "{\\it Elements} (Euclid)",
        "prime number*/*twin",
        "group*/*of units",
        "\\L ukasiewicz, Jan",
        "$e$, the number",
        "series*/*power",
        "Kronecker, Leopold",
        "\\TeX",
        "\xc3\x98rsted, Hans Christian",
        "Cantor, Georg*/*diagonal argument",
        "Cantor, Georg*/*and Kronecker",
        "set*/*countable",
        "set*/*uncountable",
        "field*/*finite",
        "field*/*of fractions",
        "Galois, \\'Evariste",
        "ring*/*Noetherian",
        "ring*/*of integers",
        "$\\pi$",
        "Fermat's last theorem",
        "Fermat, Pierre de",
        "Gauss, Carl Friedrich",
        "Gau\\ss's lemma",
        "Jacobi, Carl Gustav",
        "Jacobi identity",
        "Laplace, Pierre-Simon",
        "Laplace transform",
        "Liouville's theorem",
        "measure*/*outer",
        "measure*/*Haar",
        "norm",
        "normal subgroup",
        "eigenvalue",
        "eigenvector",
        "Zorn's lemma",
        "axiom of choice",
        "{\\it et al.}",
        "Turing, Alan",
        "Turing machine",
    };
    constexpr unsigned HEADINGS = sizeof headings / sizeof *headings;
    // Heading i is drawn with a weight of 1/(i + 2).
    double weights[HEADINGS];
    double total = 0;
    for (unsigned i = 0; i < HEADINGS; ++i) {
        total += 1.0 / (i + 2);
        weights[i] = total;
    }
    std::string text;
    unsigned state = 16381;
    const auto next = [&state](unsigned below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    int page = 1;
    std::vector<unsigned> on_this_page;
    std::vector<bool> referred(HEADINGS);
    for (int i = 0; i < 900; ++i) {
        if (next(5) == 0) {
            page += 1 + static_cast<int>(next(3));
            on_this_page.clear();
        }
        // A page names a heading once.
        unsigned heading = 0;
        do {
            const double drawn = total * next(1u << 20) / (1u << 20);
            heading = 0;
            while (heading + 1 < HEADINGS && weights[heading] <= drawn) {
                ++heading;
            }
        } while (std::find(on_this_page.begin(), on_this_page.end(), heading) != on_this_page.end());
        on_this_page.push_back(heading);
        std::string tail = std::to_string(page);
        switch (next(12)) {
            case 0:
                tail += "--" + std::to_string(page + 1 + static_cast<int>(next(4)));
                break;
            case 1:
                tail = "{\\it " + tail + "}";
                break;
            case 2:
                tail += "n";
                break;
            case 3:
                // A cross reference, once for a heading.
                if (heading % 7 == 0 && !referred[heading]) {
                    referred[heading] = true;
                    tail = "{\\it see also} " + main_heading(headings[(heading + 3) % HEADINGS]);
                }
                break;
            default:
                break;
        }
        text += "!" + std::string(headings[heading]) + "!" + tail + "\r\n";
    }
    return text;
}

const char* const INPUT_NAMES[] = {"typical", "worst", "dense", "book"};
constexpr int INPUTS = sizeof INPUT_NAMES / sizeof *INPUT_NAMES;

const std::string& input_named(int which) {
    static const std::string inputs[] = {
        typical_index(),
        // About 90 words to a heading; a mark every 18 bytes or so, at times
        // several close together.
        long_entries({"alpha", "Beta", "gamma", "{\\bf x}", "\\cal", "*/*", "vector", "Space"}, " ", 4099),
        // About 170 pieces to a heading; a third of its bytes are marks.
        long_entries({"\\ab", "*/*c", "\\bc", "cd\\", "*xy", "d*e", "f\\"}, "", 8191),
        book_index(),
    };
    return inputs[which];
}

std::FILE* open_input(const std::string& bytes) {
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
}

// An output stream that costs nothing but its own buffering.
std::FILE* open_output() { return std::fopen("/dev/null", "wb"); }

void report(benchmark::State& state, const std::string& input, int records) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
    state.SetItemsProcessed(state.iterations() * records);
    state.counters["per_record"] =
        benchmark::Counter(records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void read_stage(benchmark::State& state) {
    const std::string& input = input_named(static_cast<int>(state.range(0)));
    static RecordTable table;
    for (auto _ : state) {
        std::FILE* stream = open_input(input);
        read_index(stream, table);
        std::fclose(stream);
        benchmark::DoNotOptimize(table.count);
        release_records(table);
    }
    report(state, input, MAX_RECORDS);
}

// Each iteration sorts a fresh copy of the table as read; the copy (one
// memcpy of the entries) is part of the time.
void sort_stage(benchmark::State& state) {
    const std::string& input = input_named(static_cast<int>(state.range(0)));
    static RecordTable as_read;
    static RecordTable table;
    std::FILE* stream = open_input(input);
    read_index(stream, as_read);
    std::fclose(stream);
    for (auto _ : state) {
        std::memcpy(&table, &as_read, sizeof table);
        sort_records(table);
        benchmark::DoNotOptimize(table.entries[0].line);
    }
    report(state, input, as_read.count);
    release_records(as_read);
}

void write_stage(benchmark::State& state) {
    const std::string& input = input_named(static_cast<int>(state.range(0)));
    static RecordTable table;
    std::FILE* stream = open_input(input);
    read_index(stream, table);
    std::fclose(stream);
    sort_records(table);
    std::FILE* output = open_output();
    for (auto _ : state) {
        write_sorted(table, output);
        std::fflush(output);
    }
    std::fclose(output);
    report(state, input, table.count);
    release_records(table);
}

void whole_run(benchmark::State& state) {
    const std::string& input = input_named(static_cast<int>(state.range(0)));
    static RecordTable table;
    std::FILE* output = open_output();
    for (auto _ : state) {
        std::FILE* stream = open_input(input);
        read_index(stream, table);
        std::fclose(stream);
        sort_records(table);
        write_sorted(table, output);
        std::fflush(output);
        release_records(table);
    }
    std::fclose(output);
    report(state, input, MAX_RECORDS);
}

// Argument 0 is the typical input, 1 the worst, 2 the dense one and 3 the
// book.
BENCHMARK(read_stage)->ArgName("input")->DenseRange(0, 2);
BENCHMARK(sort_stage)->ArgName("input")->DenseRange(0, 2);
BENCHMARK(write_stage)->ArgName("input")->DenseRange(0, 2);
BENCHMARK(whole_run)->ArgName("input")->DenseRange(0, 2);

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

const std::string& benchmark_input(int which) { return input_named(which); }

int main(int argc, char** argv) {
    const char* const option = "--write-inputs=";
    if (argc == 2 && std::strncmp(argv[1], option, std::strlen(option)) == 0) {
        const std::string folder = argv[1] + std::strlen(option);
        for (int which = 0; which < INPUTS; ++which) {
            const std::string path = folder + "/" + INPUT_NAMES[which] + ".ind";
            if (!write_file(path, input_named(which))) {
                std::fprintf(stderr, "bench_index: cannot write %s (does the folder exist?)\n", path.c_str());
                return 1;
            }
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
