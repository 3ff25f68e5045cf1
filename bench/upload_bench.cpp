// A statement of just under the 40 MB cap uploaded through the real route to its mapping
// proposal: a page server with the application's routes on a free loopback port, a data folder
// of its own (BRELVIK_ROOT in a temporary folder), and a CSV of plausible trades under headings
// no built-in reader knows, so the answer is a proposal rather than an import. The client is a
// plain socket in this process that streams the file from disk in 64 KB pieces, so its own
// memory is a buffer; the peak is the process's resident high-water mark above the idle server.
//
// Beside the whole upload, the same file is taken through the route's steps one at a time
// (streamed to disk by the same multipart sink with nothing done after, identified by the
// broker readers, read as a table, then sniffed, proposed and described) so a figure above the
// aim can be laid at one step's door.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "account/brokers.hpp"
#include "account/tabular.hpp"
#include "bench_support.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "frame/http_server.hpp"
#include "frame/serve.hpp"
#include "frame/upload.hpp"
#include "pages/pages.hpp"

namespace {

using namespace brelvik;
namespace fs = std::filesystem;

constexpr std::uint64_t FILE_BYTES = 40'000'000;  // the cap is 41,943,040
constexpr const char* HEADINGS = "Date,Code,Type,Quantity,Unit Price,Brokerage\n";

// The data folder is a temporary one, set before anything resolves the folder layout, and
// removed when the program ends.
struct TempRoot {
    fs::path root;
    TempRoot() {
        std::string pattern = (fs::temp_directory_path() / "brelvik-upload-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        root = pattern;
        ::setenv("BRELVIK_ROOT", root.c_str(), 1);
    }
    ~TempRoot() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const fs::path& temp_root() {
    static TempRoot r;
    return r.root;
}

const fs::path& data_folder() {
    temp_root();
    static const fs::path folder = workspace::DEFAULT().ensure().user_root;
    return folder;
}

struct Generated {
    fs::path path;
    std::uint64_t bytes = 0;
    long rows = 0;
};

// Trades over 300 codes since 2005, dates day first, prices to four places, a line at a time up
// to FILE_BYTES: about 44 bytes a row, so the file stays under the table readers' limit of six
// million cells (at the 39 bytes of two-place prices and bare codes it would not). The file sits
// outside the data folder, as a download would.
const Generated& generated_csv() {
    static const Generated g = [] {
        Generated out;
        out.path = temp_root() / "trades-export.csv";
        std::mt19937_64 rng(20250611);
        std::FILE* f = std::fopen(out.path.c_str(), "wb");
        if (!f) std::abort();
        std::fputs(HEADINGS, f);
        out.bytes = std::char_traits<char>::length(HEADINGS);
        for (;; ++out.rows) {
            int day = 1 + static_cast<int>(out.rows / 150 % 28), month = 1 + static_cast<int>(out.rows / 4200 % 12);
            int year = 2005 + static_cast<int>(out.rows / 50400 % 20);
            bool buy = rng() % 100 < 58;
            int units = 1 + static_cast<int>(rng() % 2000);
            double price = 0.5 + static_cast<double>(rng() % 2500000) / 10000.0;
            double brokerage = units * price < 10000 ? 9.50 : 19.95;
            std::string line = fmt::format("{:02}/{:02}/{},X{:03}.AX,{},{},{:.4f},{:.2f}\n", day, month, year,
                                           rng() % 300, buy ? "Buy" : "Sell", units, price, brokerage);
            if (out.bytes + line.size() > FILE_BYTES) break;
            std::fwrite(line.data(), 1, line.size(), f);
            out.bytes += line.size();
        }
        std::fclose(f);
        return out;
    }();
    return g;
}

void remove_pending() {
    std::error_code ec;
    for (fs::directory_iterator it(data_folder(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(".incoming-")) fs::remove(it->path(), ec);
}

// Current resident memory in MB (VmRSS).
double resident_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

struct Reply {
    int status = 0;
    std::string body;
    double sending = 0;    // seconds until the last byte was handed to the socket
    double answering = 0;  // seconds from then to the end of the answer
};

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// POSTs `file` to `path` as multipart/form-data with one `file` part, as a browser on our own
// page does, streaming the file from disk; the connection closes after the answer.
Reply upload(int port, const std::string& path, const Generated& file) {
    const std::string boundary = "----BrelvikBenchBoundary7MA4YWxkTrZu0gW";
    const std::string head_part = fmt::format(
        "--{}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\nContent-Type: text/csv\r\n\r\n",
        boundary, file.path.filename().string());
    const std::string tail_part = fmt::format("\r\n--{}--\r\n", boundary);
    const std::uint64_t length = head_part.size() + file.bytes + tail_part.size();
    const std::string head = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: http://127.0.0.1:{}\r\nSec-Fetch-Site: same-origin\r\n"
        "Content-Type: multipart/form-data; boundary={}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
        path, port, port, boundary, length);

    Reply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return reply;
    }
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    bool sent = send_all(fd, head.data(), head.size()) && send_all(fd, head_part.data(), head_part.size());
    std::FILE* in = std::fopen(file.path.c_str(), "rb");
    static char piece[64 * 1024];
    std::size_t n = 0;
    while (sent && in && (n = std::fread(piece, 1, sizeof piece, in)) > 0) sent = send_all(fd, piece, n);
    if (in) std::fclose(in);
    if (sent) send_all(fd, tail_part.data(), tail_part.size());
    auto sent_at = Clock::now();
    reply.sending = std::chrono::duration<double>(sent_at - start).count();

    std::string raw;
    ssize_t got;
    while ((got = ::recv(fd, piece, sizeof piece, 0)) > 0) raw.append(piece, static_cast<std::size_t>(got));
    ::close(fd);
    reply.answering = std::chrono::duration<double>(Clock::now() - sent_at).count();
    if (raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(raw.c_str() + 9);
    if (auto cut = raw.find("\r\n\r\n"); cut != std::string::npos) reply.body = raw.substr(cut + 4);
    return reply;
}

// A page server with the application's routes (and, for the streaming figure, a route that
// stores an upload and does nothing else) listening on a free loopback port until it goes.
class Running {
public:
    Running()
        : cache_(pages::BUILDERS()),
          server_(cache_, {}, [] {
              auto extensions = pages::EXTENSIONS();
              extensions.push_back([](serve::PageServer& s) {
                  s.http().post_stream("/bench/store-only",
                                       upload::upload_sink([] { return data_folder(); }, upload::MAX_UPLOAD,
                                                           [](upload::Upload& up, const http::Request&, http::Response& res) {
                                                               serve::text(res, 200, std::to_string(up.bytes));
                                                           }),
                                       upload::body_limit(upload::MAX_UPLOAD));
              });
              return extensions;
          }()) {
        if (!server_.bind(0)) return;
        listener_ = std::thread([this] { server_.listen(); });
        for (int i = 0; i < 2000; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<uint16_t>(server_.port()));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
            ::close(fd);
            if (up) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~Running() {
        server_.stop();
        if (listener_.joinable()) listener_.join();
    }
    bool listening() const { return listener_.joinable(); }
    int port() const { return server_.port(); }

private:
    serve::PageCache cache_;
    serve::PageServer server_;
    std::thread listener_;
};

// Each iteration: the data folder emptied of pending files, the peak reset on the idle server,
// one upload; the peak is the highest of the iterations.
void measure_route(benchmark::State& state, const std::string& path) {
    const Generated& file = generated_csv();
    Running server;
    if (!server.listening()) return state.SkipWithError("could not bind a loopback port");
    double above_idle = 0, idle = 0, sending = 0, answering = 0;
    Reply reply;
    for (auto _ : state) {
        state.PauseTiming();
        remove_pending();
        bench::reset_peak();
        idle = resident_mb();
        state.ResumeTiming();
        reply = upload(server.port(), path, file);
        state.PauseTiming();
        above_idle = std::max(above_idle, bench::peak_mb() - idle);
        sending += reply.sending;
        answering += reply.answering;
        if (reply.status != 200) {
            state.SkipWithError(fmt::format("answer {}: {}", reply.status, reply.body.substr(0, 300)).c_str());
            break;
        }
        state.ResumeTiming();
    }
    remove_pending();
    if (path == "/api/upload") {
        Json answer = Json::parse(reply.body, nullptr, false);
        if (answer.is_discarded() || !answer.value("needs_mapping", false))
            return state.SkipWithError(("no mapping proposal: " + reply.body.substr(0, 300)).c_str());
        state.counters["rows"] = answer.value("rows", 0.0);
    }
    state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
    state.counters["cells"] = static_cast<double>(file.rows + 1) * 6;
    state.counters["idle_MB"] = idle;
    // The socket's buffers hold a few megabytes, so "sending" ends a little before the server
    // has the whole body; what follows is the rest of the body and the server's work on it.
    state.counters["sending_s"] = sending / static_cast<double>(state.iterations());
    state.counters["answering_s"] = answering / static_cast<double>(state.iterations());
    state.counters["peak_above_idle_MB"] = above_idle;
}

void BM_UploadToProposal(benchmark::State& state) { measure_route(state, "/api/upload"); }
void BM_StreamToDiskOnly(benchmark::State& state) { measure_route(state, "/bench/store-only"); }

// The route's steps after the file is on disk, one at a time, on the same file; each counter
// is seconds of wall time (the last iteration's), each peak the resident high-water mark above
// what the process held before the step. With argument 1 the steps run on a thread of their own,
// as the route's do (off the event loop), so the allocator serves them from a thread arena.
void steps(benchmark::State& state, const Generated& file) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    bench::reset_peak();
    double before = resident_mb();
    auto t = Clock::now();
    auto [adapter, detections] = brokers::identify(file.path);
    state.counters["identify_s"] = seconds(t);
    if (adapter) return state.SkipWithError("a built-in reader claimed the file");

    auto table = std::make_unique<Table>();
    t = Clock::now();
    try {
        *table = tabular::read_table(file.path);
    } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
    }
    state.counters["read_table_s"] = seconds(t);
    state.counters["read_table_peak_MB"] = bench::peak_mb() - before;
    state.counters["table_held_MB"] = resident_mb() - before;

    t = Clock::now();
    auto [profile, score] = tabular::sniff_profile(*table);
    state.counters["sniff_s"] = seconds(t);
    t = Clock::now();
    tabular::Mapping mapping = tabular::propose(*table, profile);
    state.counters["propose_s"] = seconds(t);
    t = Clock::now();
    auto columns = tabular::describe(*table);
    state.counters["describe_s"] = seconds(t);
    benchmark::DoNotOptimize(score);
    benchmark::DoNotOptimize(mapping);
    benchmark::DoNotOptimize(columns);
    state.counters["rows"] = static_cast<double>(table->rows.size());
    t = Clock::now();
    table.reset();
    state.counters["free_table_s"] = seconds(t);
}

void BM_Steps(benchmark::State& state) {
    const Generated& file = generated_csv();
    data_folder();
    for (auto _ : state) {
        if (state.range(0) == 0) steps(state, file);
        else std::thread([&] { steps(state, file); }).join();
        if (state.error_occurred()) break;
    }
}

BENCHMARK(BM_UploadToProposal)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_StreamToDiskOnly)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Steps)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
