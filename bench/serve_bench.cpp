// A cached page under load on loopback: the page server holds a built portfolio page, and wrk
// (a separate process) asks for it over 1 and over 50 keep-alive connections for a few seconds.
// The figures are wrk's: requests per second and the 50th and 99th latency percentiles.
// The server and wrk share the machine's cores, as a browser and the server do on the desktop.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "frame/serve.hpp"

extern char** environ;

namespace {

using namespace brelvik;
using namespace brelvik::serve;

constexpr int SECONDS = 5;

// A page about the size of a real portfolio page: a few hundred table rows.
Built portfolio_page(PageCache&) {
    Json rows = Json::array();
    for (int i = 0; i < 300; ++i)
        rows.push_back({{"symbol", fmt::format("SYM{:03}", i)}, {"units", i * 1.5}, {"value", i * 101.25}});
    return Built{Json{{"rows", rows}}, [](const Json& data) {
                     std::string html = "<!doctype html><html><body><table>";
                     for (const auto& r : data["rows"])
                         html += fmt::format("<tr><td>{}</td><td>{:.2f}</td><td>{:.2f}</td></tr>",
                                             r["symbol"].get<std::string>(), r["units"].get<double>(),
                                             r["value"].get<double>());
                     return html + "</table></body></html>";
                 }};
}

std::string run_wrk(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{"wrk"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, "wrk", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    return out;
}

// wrk prints latencies as "812.00us", "1.21ms" or "1.02s".
double milliseconds(const std::string& value, const std::string& unit) {
    double v = std::stod(value);
    return unit == "us" ? v / 1000.0 : unit == "s" ? v * 1000.0 : v;
}

void BM_CachedPage(benchmark::State& state) {
    int connections = static_cast<int>(state.range(0));
    PageCache cache({{"portfolio", portfolio_page}});
    PageServer server(cache);
    if (!server.bind(0)) return state.SkipWithError("could not bind a loopback port");
    std::thread listener([&] { server.listen(); });
    cache.get("portfolio");
    std::string url = fmt::format("http://127.0.0.1:{}/portfolio", server.port());

    std::string report;
    for (auto _ : state) {
        report = run_wrk({"-t", connections > 1 ? "2" : "1", "-c", std::to_string(connections), "-d",
                          std::to_string(SECONDS) + "s", "--latency", url});
    }
    server.stop();
    listener.join();

    std::smatch m;
    if (report.empty() || !std::regex_search(report, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        return state.SkipWithError("wrk did not run; install it with the set-up script");
    state.counters["requests_per_s"] = std::stod(m[1]);
    if (std::regex_search(report, m, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))")))
        state.counters["p50_ms"] = milliseconds(m[1], m[2]);
    if (std::regex_search(report, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))")))
        state.counters["p99_ms"] = milliseconds(m[1], m[2]);
    if (std::regex_search(report, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))")))
        state.counters["non_2xx"] = std::stod(m[1]);
}
BENCHMARK(BM_CachedPage)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
