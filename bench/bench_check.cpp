// The checker on the benchmark inputs, held in memory: reading, the
// findings and the order listing of one file, as tavelix-index-check does
// them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "check_report.hpp"
#include "index_check.hpp"

// The benchmark inputs of bench_index.cpp: 0 typical, 1 worst, 2 dense, 3
// book.
const std::string& benchmark_input(int which);

namespace {

void check_file(benchmark::State& state) {
    const std::string& input = benchmark_input(static_cast<int>(state.range(0)));
    static IndexCheck check;
    std::FILE* report = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        std::FILE* stream = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
        check_index(stream, AcceptList{}, check);
        std::fclose(stream);
        write_findings(report, "masth.ind", check, ReportFilter{});
        write_summary(report, "masth.ind", check, ReportFilter{});
        benchmark::DoNotOptimize(check.finding_count);
    }
    std::fclose(report);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK(check_file)->ArgName("input")->DenseRange(0, 3);

}  // namespace
