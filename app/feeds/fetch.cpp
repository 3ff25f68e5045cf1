#include "feeds/fetch.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text.hpp"

namespace brelvik::fetch {

namespace {

// One route's failure: an error-type name and a message, joined into FetchError's reason.
struct RouteFailed {
    std::string type;
    std::string message;
};

// The second route's outcome when it did not deliver: `ran` tells a process that ran and
// failed (its error output is the reason) from one that could not be started at all.
struct SecondRouteFailed {
    bool ran = false;
    std::string type;
    std::string message;
};

// Reasons end up in cache files and on pages, and parts of them (a status phrase, a redirect
// address) come from the far end: they are made valid UTF-8 before they are cut.
std::string cut(std::string_view text, std::size_t n) { return truncate_utf8(valid_utf8(text), n); }

std::once_flag curl_ready;

void init_curl() {
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Slist = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;
using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> host_of(const std::string& url) {
    Url u(curl_url(), curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    std::string out(host);
    curl_free(host);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

void refuse_outside_loopback(const std::string& url) {
    if (under_tests() && !is_loopback(url))
        throw FetchError(fmt::format("refused {}: under tests (BRELVIK_TESTING=1) only loopback addresses "
                                     "are fetched; point the service at a fixture server",
                                     cut(url, 300)));
}

void check_header(const std::string& name, const std::string& value) {
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (name.empty() || std::any_of(name.begin(), name.end(), [&](char c) { return bad(c) || c == ':'; }) ||
        std::any_of(value.begin(), value.end(), bad))
        throw FetchError(fmt::format("the request header '{}' holds a line break or is malformed, so nothing "
                                     "was sent",
                                     cut(name, 60)));
}

std::string type_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "TimeoutError";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING: return "ConnectionError";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return "SSLError";
        case CURLE_FILESIZE_EXCEEDED: return "TooLarge";
        default: return "URLError";
    }
}

struct Sink {
    std::string body;
    std::string status_line;
    bool too_large = false;
    // A probe keeps the first `keep` bytes and stops reading there; a feed's answer is never cut.
    std::size_t keep = 0;
    bool cut_short = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->keep && sink->body.size() + n >= sink->keep) {
        sink->body.append(data, sink->keep - sink->body.size());
        sink->cut_short = true;
        return 0;  // stops the transfer; what was kept is the answer
    }
    if (sink->body.size() + n > MAX_BODY) {
        sink->too_large = true;
        return 0;  // stops the transfer with a write error
    }
    sink->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        sink->status_line = cut(line, 200);
    }
    return n;
}

// "HTTP Error 404: Not Found" from the status line "HTTP/1.1 404 Not Found".
std::string http_error(long status, const std::string& status_line) {
    std::string phrase;
    auto first = status_line.find(' ');
    auto second = first == std::string::npos ? std::string::npos : status_line.find(' ', first + 1);
    if (second != std::string::npos) phrase = status_line.substr(second + 1);
    return phrase.empty() ? fmt::format("HTTP Error {}", status) : fmt::format("HTTP Error {}: {}", status, phrase);
}

// One exchange over the first route, whatever the final status. Redirects are followed here, one
// hop at a time, so that every hop is held to http or https and, under tests, to loopback; the
// time limit covers all hops together. `keep` cuts the body at that many bytes (0: never).
Probe exchange(const std::string& url, const Headers& headers, const std::string* post_body, int timeout,
               std::size_t keep) {
    init_curl();
    Slist list(nullptr, curl_slist_free_all);
    for (const auto& [name, value] : headers) {
        check_header(name, value);
        // "Name;" is libcurl's way to send a header with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown) throw RouteFailed{"MemoryError", "could not build the request headers"};
        list.release();
        list.reset(grown);
    }
    if (post_body) {
        curl_slist* grown = curl_slist_append(list.get(), "Expect:");
        if (grown) {
            list.release();
            list.reset(grown);
        }
    }

    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::seconds(std::max(timeout, 1));
    std::string current = url;
    for (int hop = 0;; ++hop) {
        refuse_outside_loopback(current);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw RouteFailed{"TimeoutError", fmt::format("timed out after {} s", timeout)};

        Easy easy(curl_easy_init(), curl_easy_cleanup);
        if (!easy) throw RouteFailed{"URLError", "the HTTP client could not start"};
        CURL* h = easy.get();
        Sink sink;
        sink.keep = keep;
        char detail[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        if (!keep) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_BODY));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
        // A proxy set for the outside world must not carry a request to this machine.
        if (is_loopback(current)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        if (post_body) {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->data());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
        }

        CURLcode code = curl_easy_perform(h);
        if (sink.cut_short && code == CURLE_WRITE_ERROR) code = CURLE_OK;
        if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
            throw RouteFailed{"TooLarge", fmt::format("the answer is larger than {} MB, so it was not read",
                                                      MAX_BODY >> 20)};
        if (code == CURLE_OPERATION_TIMEDOUT)
            throw RouteFailed{"TimeoutError", fmt::format("timed out after {} s", timeout)};
        if (code != CURLE_OK) {
            std::string message = detail[0] ? std::string(detail) : std::string(curl_easy_strerror(code));
            throw RouteFailed{type_of(code), message};
        }
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300 && status < 400 && !post_body) {
            char* next = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
            if (next && *next) {
                if (hop >= MAX_REDIRECTS)
                    throw RouteFailed{"HTTPError", fmt::format("more than {} redirects", MAX_REDIRECTS)};
                current = next;
                continue;
            }
        }
        return Probe{status, current, std::move(sink.body), std::move(sink.status_line)};
    }
}

std::string first_route(const std::string& url, const Headers& headers, const std::string* post_body, int timeout) {
    Probe reply = exchange(url, headers, post_body, timeout, 0);
    if (reply.status < 200 || reply.status >= 300)
        throw RouteFailed{"HTTPError", http_error(reply.status, reply.status_line)};
    return std::move(reply.body);
}

// The operating system's own web client. Windows offers PowerShell's Invoke-WebRequest; a
// port adds its route here. This system has none, so the route reports that it did not start.
std::string second_route(const std::string&, const Headers&, int) {
    throw SecondRouteFailed{false, "FileNotFoundError",
                            "this system has no second route (the system web client is used on Windows only)"};
}

}  // namespace

bool NoCase::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

Headers default_headers() { return Headers{{"User-Agent", std::string(USER_AGENT)}, {"Accept", "*/*"}}; }

Headers merged(const Headers& caller) {
    Headers out = default_headers();
    for (const auto& [name, value] : caller) {
        out.erase(name);  // the caller's spelling of the name is the one sent
        out.emplace(name, value);
    }
    return out;
}

std::string get_bytes(const std::string& url, const Headers& headers, int timeout) {
    Headers all = merged(headers);
    RouteFailed first;
    try {
        return first_route(url, all, nullptr, timeout);
    } catch (const RouteFailed& failed) {
        first = failed;
    }
    try {
        return second_route(url, all, timeout);
    } catch (const SecondRouteFailed& second) {
        if (second.ran) throw FetchError(second.message.empty() ? "empty response" : cut(second.message, 200));
        throw FetchError(fmt::format("{}: {} / {}: {}", first.type, cut(first.message, 90), second.type,
                                     cut(second.message, 90)));
    }
}

std::string get_text(const std::string& url, const Headers& headers, int timeout) {
    std::string text = valid_utf8(get_bytes(url, headers, timeout));
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

Json get_json(const std::string& url, const Headers& headers, int timeout) {
    return Json::parse(get_text(url, headers, timeout));
}

Probe probe(const std::string& url, const Headers& headers, std::size_t keep, int timeout) {
    try {
        return exchange(url, headers, nullptr, timeout, std::max<std::size_t>(keep, 1));
    } catch (const RouteFailed& failed) {
        throw FetchError(fmt::format("{}: {}", failed.type, cut(failed.message, 160)));
    }
}

Json post_json(const std::string& url, const Json& payload, const Headers& headers, int timeout) {
    Headers all = default_headers();
    all["Content-Type"] = "application/json";
    for (const auto& [name, value] : headers) {
        all.erase(name);
        all.emplace(name, value);
    }
    std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string answer;
    try {
        answer = first_route(url, all, &body, timeout);
    } catch (const RouteFailed& failed) {
        throw FetchError(fmt::format("{}: {}", failed.type, cut(failed.message, 120)));
    }
    try {
        return Json::parse(answer);
    } catch (const std::exception& e) {
        throw FetchError(fmt::format("{}: {}", kind_of(e), cut(e.what(), 120)));
    }
}

// ---- service addresses

namespace {

std::mutex overrides_lock;
std::map<std::string, std::string, std::less<>>& overrides() {
    static std::map<std::string, std::string, std::less<>> map;
    return map;
}

const Service& service(std::string_view id) {
    for (const auto& s : SERVICES)
        if (s.id == id) return s;
    throw KeyError(fmt::format("'{}' is not an outside service this program knows; add it to fetch::SERVICES", id));
}

}  // namespace

std::string base(std::string_view id) {
    const Service& s = service(id);
    {
        std::lock_guard lock(overrides_lock);
        auto it = overrides().find(id);
        if (it != overrides().end()) return it->second;
    }
    // A test that runs the whole program points a service at its fixture server through the
    // environment; only under tests, and only at a loopback address, so this cannot send an
    // owner's requests anywhere.
    if (under_tests()) {
        std::string name = "BRELVIK_SERVICE_" + upper(s.id);
        const char* value = std::getenv(name.c_str());
        if (value && *value && is_loopback(value)) {
            std::string address = value;
            while (!address.empty() && address.back() == '/') address.pop_back();
            return address;
        }
    }
    return std::string(s.base);
}

std::string address(std::string_view id, std::string_view path) { return base(id) + std::string(path); }

BaseOverride::BaseOverride(std::string_view id, std::string base_address) : id_(service(id).id) {
    while (!base_address.empty() && base_address.back() == '/') base_address.pop_back();
    std::lock_guard lock(overrides_lock);
    auto it = overrides().find(id_);
    if (it != overrides().end()) previous_ = it->second;
    overrides()[id_] = std::move(base_address);
}

BaseOverride::~BaseOverride() {
    std::lock_guard lock(overrides_lock);
    if (previous_) overrides()[id_] = *previous_;
    else overrides().erase(id_);
}

bool under_tests() {
    const char* flag = std::getenv("BRELVIK_TESTING");
    return flag && std::string_view(flag) == "1";
}

bool is_loopback(const std::string& url) {
    auto host = host_of(url);
    if (!host) return false;
    if (*host == "localhost" || *host == "[::1]" || *host == "::1") return true;
    // 127.0.0.0/8 written as a dotted quad; curl normalises other spellings of an address.
    if (host->rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : *host) {
        if (c == '.') ++dots;
        else if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return dots == 3;
}

}  // namespace brelvik::fetch
