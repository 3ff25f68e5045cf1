#include "pages/support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include <sys/utsname.h>

#include <boost/beast/version.hpp>
#include <boost/version.hpp>
#include <curl/curl.h>
#include <fmt/format.h>
#include <freexl.h>
#include <libxml/globals.h>
#include <libxml/xmlversion.h>
#include <sqlite3.h>
#include <zip.h>

#include "account/accounts.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "tax/jurisdiction.hpp"

namespace brelvik::support {

namespace fs = std::filesystem;

namespace {

// Values start in the thirteenth column: every label is padded to twelve.
std::string labelled(std::string_view label, std::string_view value) { return fmt::format("{:<12}{}", label, value); }

// A part of the report that can fail on its own: its lines, or one line saying why not.
void part(std::vector<std::string>& out, std::string_view what, const std::function<void()>& read) {
    try {
        read();
    } catch (...) {
        out.push_back(fmt::format("{}: {}", what, kind_of(std::current_exception())));
    }
}

std::string day_of(fs::file_time_type stamp) {
    auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(stamp));
    std::time_t t = std::chrono::system_clock::to_time_t(sys);
    std::string day = dates::local_time(t, "%Y-%m-%d");
    return day.empty() ? "unknown" : day;
}

// The program is one executable, so its own newest file is that executable.
std::string build_date() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "unknown";
    auto stamp = fs::last_write_time(exe, ec);
    std::string day = ec ? "unknown" : day_of(stamp);
#ifdef BRELVIK_PACKAGED
    day += "  (frozen bundle)";
#endif
    return day;
}

// What the program was compiled with: the compiler, its standard library and the language level.
std::string runtime() {
    std::vector<std::string> parts;
#if defined(__clang__)
    parts.push_back(fmt::format("clang {}.{}.{}", __clang_major__, __clang_minor__, __clang_patchlevel__));
#elif defined(__GNUC__)
    parts.push_back(fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__));
#else
    parts.push_back("unknown compiler");
#endif
#if defined(_LIBCPP_VERSION)
    parts.push_back(fmt::format("libc++ {}", _LIBCPP_VERSION));
#elif defined(__GLIBCXX__)
    parts.push_back(fmt::format("libstdc++ {} ({})", _GLIBCXX_RELEASE, __GLIBCXX__));
#endif
    parts.push_back(fmt::format("C++{}", (__cplusplus / 100) % 100));
    return join(parts, ", ");
}

// PRETTY_NAME from os-release, unquoted; "" when there is none.
std::string distribution() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            std::string value(trim(std::string_view(line).substr(12)));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            return truncate_utf8(valid_utf8(value), 120);
        }
    }
    return "";
}

// ("linux", "6.1.0-18-amd64 x86_64, Debian GNU/Linux 12 (bookworm)").
std::pair<std::string, std::string> platform() {
    struct utsname uts {};
    if (::uname(&uts) != 0) return {"platform", "unknown"};
    std::string value = fmt::format("{} {}", uts.release, uts.machine);
    if (std::string distro = distribution(); !distro.empty()) value += ", " + distro;
    return {lower(uts.sysname), value};
}

std::string text_or_unknown(const char* text) { return text && *text ? std::string(text) : "?"; }

// libxml2 reports itself as "20914" for 2.9.14.
std::string xml_version() {
    const char* raw = xmlParserVersion;
    if (!raw) return "?";
    int v = std::atoi(raw);
    if (v <= 0) return text_or_unknown(raw);
    return fmt::format("{}.{}.{}", v / 10000, v / 100 % 100, v % 100);
}

std::string boost_version() {
    std::string boost = BOOST_LIB_VERSION;
    std::replace(boost.begin(), boost.end(), '_', '.');
    return fmt::format("Boost.Beast {}, Boost {}", BOOST_BEAST_VERSION, boost);
}

void packages(std::vector<std::string>& out) {
    auto line = [&](std::string_view component, const std::string& what) {
        out.push_back(fmt::format("  {:<16}{}", component, what));
    };
    line("table reader", fmt::format("libzip {}, libxml2 {}, freexl {}", text_or_unknown(zip_libzip_version()),
                                     xml_version(), text_or_unknown(freexl_version())));
    const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
    line("http client", fmt::format("libcurl {}", curl ? text_or_unknown(curl->version) : "?"));
    line("pdf library", "not part of this build yet");
    line("web framework", boost_version());
    line("database", fmt::format("SQLite {}", text_or_unknown(sqlite3_libversion())));
}

std::string text(const Json& j, std::string_view key) {
    auto it = j.find(std::string(key));
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A problem the ledger reports names holdings, files and quantities; the report keeps what kind
// of problem it is and masks those: each symbol and file name becomes a placeholder, each digit '#'.
std::string masked(std::string problem, const std::set<std::string>& symbols, const std::set<std::string>& files) {
    auto replace_all = [&](const std::string& what, const std::string& with, bool whole_word) {
        if (what.empty()) return;
        auto word_char = [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        };
        std::size_t at = 0;
        while ((at = problem.find(what, at)) != std::string::npos) {
            std::size_t end = at + what.size();
            bool bounded = !whole_word || ((at == 0 || !word_char(problem[at - 1])) &&
                                           (end >= problem.size() || !word_char(problem[end])));
            if (!bounded) {
                at = end;
                continue;
            }
            problem.replace(at, what.size(), with);
            at += with.size();
        }
    };
    // Longest first, so a symbol inside a file name does not leave the rest of the name behind.
    auto longest_first = [](const std::set<std::string>& names) {
        std::vector<std::string> out(names.begin(), names.end());
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return out;
    };
    for (const std::string& f : longest_first(files)) replace_all(f, "<file>", false);
    for (const std::string& s : longest_first(symbols)) replace_all(s, "<symbol>", true);
    for (char& c : problem)
        if (c >= '0' && c <= '9') c = '#';
    return problem;
}

void account_shape(std::vector<std::string>& out, const Workspace& ws) {
    Json described = accounts::describe_all(ws);
    std::set<std::string> files;
    std::size_t listed = 0;
    if (described.is_array())
        for (const Json& a : described) {
            files.insert(text(a, "file"));
            auto rows = a.find("rows");
            std::string counted = rows != a.end() && rows->is_number_integer() ? std::to_string(rows->get<long long>()) : "?";
            std::string profile = text(a, "profile");
            bool present = !a.contains("present") || a["present"] == Json(true);
            out.push_back(fmt::format("  account '{}': {}, {}, {} rows, profile '{}'{}", text(a, "name"), text(a, "broker"),
                                      text(a, "currency"), counted, profile.empty() ? "generic" : profile,
                                      present ? "" : " (file missing)"));
            ++listed;
        }
    accounts::Loaded loaded = quiet([&] { return accounts::load_all(false, true, ws); });
    if (!loaded.ledger) {
        if (listed == 0) out.push_back("  no account loaded");
        for (const std::string& why : loaded.left_out) out.push_back("  ledger problem: " + masked(why, {}, files));
        return;
    }
    const Ledger& ledger = *loaded.ledger;
    std::set<std::string> symbols;
    for (const Txn& t : ledger.txns) symbols.insert(t.symbol);
    std::size_t open = 0;
    for (const auto& [symbol, position] : ledger.positions()) {
        symbols.insert(symbol);
        if (position.units > 0) ++open;
    }
    out.push_back(fmt::format("  ledger: {} transactions, {} cash rows, {} open positions", ledger.txns.size(),
                              ledger.cash.size(), open));
    for (const std::string& problem : ledger.problems())
        out.push_back("  ledger problem: " + masked(problem, symbols, files));
}

// The last LOG_LINES lines of the log; only its end is read, however long it has grown.
void log_tail(std::vector<std::string>& out, const Workspace& ws) {
    constexpr std::streamoff TAIL_BYTES = 256 * 1024;
    constexpr std::size_t LINE_CHARS = 500;
    fs::path file = ws.path("desktop.log");
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        out.push_back("  no desktop.log on this machine");
        return;
    }
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("it could not be opened");
        in.seekg(0, std::ios::end);
        std::streamoff size = in.tellg();
        std::streamoff from = std::max<std::streamoff>(0, size - TAIL_BYTES);
        in.seekg(from);
        std::string tail(static_cast<std::size_t>(size - from), '\0');
        in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
        if (!in && !in.eof()) throw std::runtime_error("reading it stopped part way");
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < tail.size()) {
            std::size_t end = tail.find('\n', start);
            if (end == std::string::npos) end = tail.size();
            std::string line = tail.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(std::move(line));
            start = end + 1;
        }
        // The first line of a tail cut mid-file is only the end of a line.
        if (from > 0 && !lines.empty()) lines.erase(lines.begin());
        while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
        if (lines.empty()) {
            out.push_back("  desktop.log is empty");
            return;
        }
        std::size_t first = lines.size() > static_cast<std::size_t>(LOG_LINES) ? lines.size() - LOG_LINES : 0;
        for (std::size_t i = first; i < lines.size(); ++i)
            out.push_back("  " + truncate_utf8(valid_utf8(lines[i]), LINE_CHARS));
    } catch (const std::exception& e) {
        out.push_back(fmt::format("  could not read desktop.log: {}", e.what()));
    }
}

}  // namespace

std::string address() {
    const char* raw = std::getenv("BRELVIK_SUPPORT_EMAIL");
    std::string_view value = raw ? trim(raw) : std::string_view();
    auto at = value.find('@');
    if (value.empty() || value.size() > 254 || at == 0 || at == std::string_view::npos || at + 1 >= value.size() ||
        value.find('@', at + 1) != std::string_view::npos)
        return "";
    for (char c : value) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("@.-_+").find(c) != std::string_view::npos;
        if (!plain) return "";
    }
    return std::string(value);
}

std::string report(const Workspace& ws) {
    std::vector<std::string> out = {std::string(BRAND) + " problem report"};
    std::string now = dates::now_local();
    out.push_back("prepared " + now.substr(0, 10) + " " + now.substr(11, 5));
    out.push_back("");
    part(out, "build date could not be read", [&] { out.push_back(labelled("build date", build_date())); });
    out.push_back(labelled("runtime", runtime()));
    part(out, "the platform could not be read", [&] {
        auto [label, value] = platform();
        out.push_back(labelled(label, value));
    });
    std::string files_in;
    try {
        std::string key = jurisdiction::key();
        files_in = key.empty() ? "not set" : key;
    } catch (...) {
        files_in = "unknown";
    }
    out.push_back(labelled("files in", files_in));

    out.push_back("");
    out.push_back("packages");
    part(out, "  the packages could not be listed", [&] { packages(out); });

    out.push_back("");
    out.push_back("account shape (names and counts only - no figures, no values)");
    part(out, "  could not describe the account", [&] { account_shape(out, ws); });

    out.push_back("");
    out.push_back(fmt::format("last {} lines of desktop.log", LOG_LINES));
    log_tail(out, ws);
    return join(out, "\n") + "\n";
}

std::string report_or_failure(const Workspace& ws) {
    try {
        return report(ws);
    } catch (...) {
        auto failure = std::current_exception();
        log_fault("Preparing the problem report", failure);
        return fmt::format("{} problem report\nthe report builder itself failed: {}: {}\n", BRAND, kind_of(failure),
                           message_of(failure));
    }
}

void install_command(CLI::App& root) {
    add_command(root, "support", "Print the problem report (shape only: no figures, no values)", [] {
        console() << report_or_failure();
        return 0;
    });
}

}  // namespace brelvik::support
