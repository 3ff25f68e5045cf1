// Reading a large eToro statement: 100,000 activity rows and 20,000 closed positions, written
// once by the fixture builder. The floor is inflating every sheet part and walking its XML
// tokens with nothing kept; the reader can only add to that.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <unistd.h>
#include <zip.h>

#include "account/etoro_adapter.hpp"
#include "account/tables.hpp"
#include "bench_support.hpp"
#include "fixtures/workbooks.hpp"

namespace {

namespace fs = std::filesystem;
using namespace brelvik;

// Builds the statement on the first call only, through a function-local static, and names it with
// the process id so two runs at once never share a file; every benchmark then gets the same path.
const fs::path& statement() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / ("brelvik-bench-etoro-" + std::to_string(::getpid()) + ".xlsx");
        bench::write_large_statement(p);
        // The exit handler is a lambda with no captures, so it can pass as a plain function
        // pointer; it therefore rebuilds the same name from the unchanged process id instead of
        // reading p.
        std::atexit([] { fs::remove(fs::temp_directory_path() / ("brelvik-bench-etoro-" + std::to_string(::getpid()) + ".xlsx")); });
        return p;
    }();
    return path;
}

using bench::peak_mb;
using bench::reset_peak;

// Adapts zip_fread to libxml2's read callback: context is the open zip entry, and a zip error
// becomes -1 while any other count, including 0 at the end of the entry, passes through.
int read_entry(void* context, char* buffer, int len) {
    zip_int64_t n = zip_fread(static_cast<zip_file_t*>(context), buffer, static_cast<zip_uint64_t>(len));
    return n < 0 ? -1 : static_cast<int>(n);
}

void BM_InflateAndTokenise(benchmark::State& state) {
    const fs::path& p = statement();
    // The peak is reset after the fixture exists, so writing the statement does not count toward
    // the reported peak.
    reset_peak();
    std::size_t nodes = 0;
    for (auto _ : state) {
        nodes = 0;
        zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, nullptr);
        for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
            std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
            // Only sheet XML and the shared-string table are read; for example
            // xl/worksheets/sheet1.xml passes and xl/styles.xml is skipped.
            if (name.find("worksheets/") == std::string::npos && name.find("sharedStrings") == std::string::npos) continue;
            zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
            xmlTextReaderPtr r = xmlReaderForIO(read_entry, nullptr, f, name.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_COMPACT);
            while (xmlTextReaderRead(r) == 1) ++nodes;
            xmlFreeTextReader(r);
            zip_fclose(f);
        }
        zip_discard(z);
        benchmark::DoNotOptimize(nodes);
    }
    // Both counters report the last iteration, since nodes is zeroed at the top of each pass.
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["peak_rss_MB"] = peak_mb();
}
BENCHMARK(BM_InflateAndTokenise)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadSheets(benchmark::State& state) {
    const fs::path& p = statement();
    reset_peak();
    std::size_t rows = 0;
    for (auto _ : state) {
        tables::Workbook book(p);
        std::vector<Table> kept;
        rows = 0;
        // Every table stays in the vector until the iteration ends, so the measured peak covers
        // all sheets held together.
        for (auto name : etoro_adapter::SHEETS) {
            kept.push_back(book.sheet(name));
            rows += kept.back().rows.size();
        }
        benchmark::DoNotOptimize(kept);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_rss_MB"] = peak_mb();
}
BENCHMARK(BM_ReadSheets)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole road a page build takes for a statement it has not seen: both caches miss.
void BM_BuildStatement(benchmark::State& state) {
    const fs::path& p = statement();
    fxrates::Table flat;  // no series: every row takes the placeholder rate
    reset_peak();
    std::size_t txns = 0, cash = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Moves the modification time on by one second outside the timed part, so each timed build
        // meets a file that has changed since the last one.
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
        state.ResumeTiming();
        Ledger l = etoro_adapter::build(p, flat);
        txns = l.txns.size();
        cash = l.cash.size();
        benchmark::DoNotOptimize(l);
    }
    state.counters["txns"] = static_cast<double>(txns);
    state.counters["cash_rows"] = static_cast<double>(cash);
    state.counters["peak_rss_MB"] = peak_mb();
}
BENCHMARK(BM_BuildStatement)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FromSheets(benchmark::State& state) {
    // The sheets are loaded once before the loop, so only the conversion into a ledger is timed.
    auto sheets = etoro_adapter::load(statement());
    fxrates::Table flat;  // no series: every row takes the placeholder rate
    std::size_t txns = 0;
    for (auto _ : state) {
        Ledger l = etoro_adapter::from_sheets(*sheets, flat);
        txns = l.txns.size();
        benchmark::DoNotOptimize(l);
    }
    state.counters["txns"] = static_cast<double>(txns);
}
BENCHMARK(BM_FromSheets)->Unit(benchmark::kMillisecond)->UseRealTime();


}  // namespace
