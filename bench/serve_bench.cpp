// A cached page under load on loopback: the page server holds a built portfolio page, and wrk
// (a separate process) asks for it over 1 and over 50 keep-alive connections for a few seconds;
// then nginx (Debian's, started here with a configuration of our own) serves the same bytes as a
// static file to the same wrk run, so the figure that matters is the ratio between the two.
// The figures are wrk's: requests per second and the 50th and 99th latency percentiles.
// The server and wrk share the machine's cores, as a browser and the server do on the desktop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "frame/http_server.hpp"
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

pid_t spawn(const std::vector<std::string>& args, int out_fd) {
    std::vector<std::string> argv_text = args;
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string run_wrk(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wrk"};
    argv.insert(argv.end(), args.begin(), args.end());
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = spawn(argv, fds[1]);
    ::close(fds[1]);
    std::string out;
    if (pid > 0) {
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

struct Load {
    double rps = 0, p50 = 0, p99 = 0, non_2xx = 0;
};

Load load(const std::string& url, int connections) {
    std::string report = run_wrk({"-t", connections > 1 ? "2" : "1", "-c", std::to_string(connections), "-d",
                                  std::to_string(SECONDS) + "s", "--latency", url});
    Load out;
    std::smatch m;
    if (report.empty() || !std::regex_search(report, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) return out;
    out.rps = std::stod(m[1]);
    if (std::regex_search(report, m, std::regex(R"(50%\s+([0-9.]+)(us|ms|s))"))) out.p50 = milliseconds(m[1], m[2]);
    if (std::regex_search(report, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) out.p99 = milliseconds(m[1], m[2]);
    if (std::regex_search(report, m, std::regex(R"(Non-2xx or 3xx responses:\s+(\d+))"))) out.non_2xx = std::stod(m[1]);
    return out;
}

// nginx serving `bytes` as /portfolio from a folder of its own, in the foreground, until the
// object goes. Its port is taken from a throwaway server, which releases it first.
class Nginx {
public:
    explicit Nginx(const std::string& bytes) {
        namespace fs = std::filesystem;
        dir_ = fs::temp_directory_path() / ("brelvik-bench-nginx-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "root");
        std::ofstream(dir_ / "root" / "portfolio", std::ios::binary) << bytes;
        {
            http::Server probe;
            if (!probe.bind("127.0.0.1", 0)) return;
            port_ = probe.port();
        }
        std::ofstream(dir_ / "nginx.conf") << fmt::format(
            "daemon off;\nworker_processes auto;\npid {0}/nginx.pid;\nerror_log {0}/error.log;\n"
            "events {{ worker_connections 1024; }}\n"
            "http {{ access_log off; default_type text/html; client_body_temp_path {0}/tmp;\n"
            "  server {{ listen 127.0.0.1:{1}; root {0}/root; }} }}\n",
            dir_.string(), port_);
        pid_ = spawn({"nginx", "-p", dir_.string(), "-c", (dir_ / "nginx.conf").string()}, -1);
        for (int i = 0; i < 100 && pid_ > 0 && load_probe() == false; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Nginx() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    bool running() const { return pid_ > 0 && port_ > 0; }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/portfolio", port_); }

private:
    bool load_probe() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port_));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        ::close(fd);
        return up;
    }
    std::filesystem::path dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

void BM_CachedPage(benchmark::State& state) {
    int connections = static_cast<int>(state.range(0));
    PageCache cache({{"portfolio", portfolio_page}});
    PageServer server(cache);
    if (!server.bind(0)) return state.SkipWithError("could not bind a loopback port");
    std::thread listener([&] { server.listen(); });
    auto entry = cache.get("portfolio");
    std::string base = fmt::format("http://127.0.0.1:{}", server.port());

    Load ours, health, theirs;
    for (auto _ : state) {
        ours = load(base + "/portfolio", connections);
        health = load(base + "/api/health", connections);
    }
    server.stop();
    listener.join();
    if (ours.rps == 0) return state.SkipWithError("wrk did not run; install it with the set-up script");
    {
        Nginx nginx(*entry->page);
        if (nginx.running()) theirs = load(nginx.url(), connections);
    }
    state.counters["requests_per_s"] = ours.rps;
    state.counters["p50_ms"] = ours.p50;
    state.counters["p99_ms"] = ours.p99;
    state.counters["non_2xx"] = ours.non_2xx;
    state.counters["health_p99_ms"] = health.p99;
    if (theirs.rps > 0) {
        state.counters["nginx_requests_per_s"] = theirs.rps;
        state.counters["nginx_p99_ms"] = theirs.p99;
        state.counters["share_of_nginx"] = ours.rps / theirs.rps;
    }
}
BENCHMARK(BM_CachedPage)->Arg(1)->Arg(50)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
