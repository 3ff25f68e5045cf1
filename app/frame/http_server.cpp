#include "frame/http_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

// Beast speaks std::string_view, as the rest of the program does.
#define BOOST_BEAST_USE_STD_STRING_VIEW
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <sys/socket.h>

namespace brelvik::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename Headers>
std::string header_of(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

// A header value never carries a line break onto the wire: it would start a header of its own.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

// The kernel caps a listen queue at net.core.somaxconn; asking for that is asking for the most.
int longest_listen_queue() {
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int value = 0;
    if (in >> value && value > 0) return value;
    return SOMAXCONN;
}

const std::string& refused_body() {
    static const std::string body =
        R"({"error":"The request's body is larger than this address accepts, or this address takes no body."})";
    return body;
}

const std::string& malformed_body() {
    static const std::string body =
        R"({"error":"The request's body was not well formed, so nothing was done. Send it again."})";
    return body;
}

// What makes a head ambiguous: a second Host or Origin (one reader would take the first, another
// the last), or a transfer coding other than plain chunked (its body would be read as the next
// request). Nothing when the head is plain.
const char* ambiguous(const std::vector<std::pair<std::string, std::string>>& headers) {
    int hosts = 0, origins = 0, codings = 0;
    bool chunked_only = true;
    for (const auto& [name, value] : headers) {
        if (same_name(name, "Host")) ++hosts;
        if (same_name(name, "Origin")) ++origins;
        if (same_name(name, "Transfer-Encoding")) {
            ++codings;
            std::string_view v = value;
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            chunked_only = chunked_only && same_name(v, "chunked");
        }
    }
    if (hosts > 1) return "Bad request: more than one Host header";
    if (origins > 1) return "Bad request: more than one Origin header";
    if (codings > 1 || !chunked_only) return "Bad request: only a chunked transfer coding is accepted";
    return nullptr;
}

}  // namespace

std::string Request::get_header_value(std::string_view name) const { return header_of(headers, name); }

bool Request::has_header(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

void Response::set_content(std::string text, std::string type) {
    body = std::make_shared<const std::string>(std::move(text));
    content_type = std::move(type);
}

void Response::set_content(std::shared_ptr<const std::string> bytes, std::string type) {
    body = std::move(bytes);
    content_type = std::move(type);
}

void Response::set_header(std::string name, std::string value) {
    for (auto& [key, old] : headers)
        if (same_name(key, name)) {
            old = std::move(value);
            return;
        }
    headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::get_header_value(std::string_view name) const {
    if (same_name(name, "Content-Type")) return content_type;
    return header_of(headers, name);
}

void Response::set_redirect(std::string location) {
    status = 302;
    set_header("Location", std::move(location));
}

bool percent_decode(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    auto decode = [](std::string_view part) -> std::optional<std::string> {
        std::string spaced(part), out;
        for (char& c : spaced)
            if (c == '+') c = ' ';
        if (!percent_decode(spaced, out)) return std::nullopt;
        return out;
    };
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        auto name = decode(pair.substr(0, eq));
        if (!name || *name != key) continue;
        return decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    }
    return std::nullopt;
}

struct Route {
    std::string method;
    std::string prefix;  // the pattern's literal start: most routes are ruled out without the regex
    std::regex pattern;
    Handler handler;
    MayWait may_wait;
    std::size_t body_limit = 0;
    SinkFactory open_sink;  // set on a streamed route, whose body is handed over as it arrives
};

class Session;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
    explicit Impl(Limits l) : limits(with_threads(l)) {}

    static Limits with_threads(Limits l) {
        if (l.threads <= 0) l.threads = static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
        return l;
    }

    Limits limits;
    std::vector<Route> routes;
    std::function<bool(const Request&, Response&)> check;
    std::function<void(const Request&, Response&, std::exception_ptr)> exception_hook;
    Handler error_hook;
    std::atomic<int> open{0};
    std::atomic<bool> stopping{false};
    int port = 0;

    // Connections waiting for their next request: the first to go when connections run short.
    std::mutex waiting_m;
    std::list<std::weak_ptr<Session>> waiting;

    // Declared last: destroyed first, while everything the sessions it still holds may touch
    // is alive.
    asio::io_context ioc{limits.threads};
    tcp::acceptor acceptor{asio::make_strand(ioc)};

    const Route* route(Request& req) const;
    void accept();
    void make_room();
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server::Impl& server) : stream_(std::move(socket)), server_(server) { ++server_.open; }
    ~Session() { --server_.open; }

    void start() { read_head(true); }

    // Closes the connection if it is still waiting for a request with nothing of one received.
    void close_if_idle() {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->state_ == State::waiting && self->buffer_.size() == 0) self->stream_.close();
        });
    }

private:
    enum class State { waiting, working, writing };

    void read_head(bool first) {
        state_ = State::waiting;
        stream_parser_.reset();
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.head_bytes));
        // Bodies are judged once the route is known (on_head), never by the head's parse. (Not
        // boost::none: this Beast compares a length against an empty limit as exceeding it.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(seconds(first ? server_.limits.head_seconds : server_.limits.keep_alive_seconds));
        {
            std::lock_guard guard(server_.waiting_m);
            server_.waiting.push_front(weak_from_this());
            waiting_at_ = server_.waiting.begin();
        }
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
    }

    void leave_waiting() {
        std::lock_guard guard(server_.waiting_m);
        if (waiting_at_) server_.waiting.erase(*waiting_at_);
        waiting_at_.reset();
    }

    void on_head(error_code ec) {
        leave_waiting();
        state_ = State::working;
        if (ec) {
            // A head too long or malformed gets an answer; a timeout or a closed connection none.
            if (ec == bhttp::error::header_limit) return refuse(431, "Request headers too large");
            if (ec == beast::error::timeout || ec == asio::error::operation_aborted || ec == bhttp::error::end_of_stream ||
                ec == asio::error::eof || ec == asio::error::connection_reset)
                return stream_.close();
            return refuse(400, "Bad request");
        }
        const auto& msg = parser_->get();
        req_ = Request{};
        res_ = Response{};
        req_.method = std::string(msg.method_string());
        req_.target = std::string(msg.target());
        std::string_view target = msg.target();
        std::size_t q = target.find('?');
        if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
        if (!percent_decode(target.substr(0, q), req_.path) || req_.path.find('\0') != std::string::npos ||
            req_.path.empty() || req_.path[0] != '/')
            return refuse(400, "Bad request");
        for (const auto& field : msg) req_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        if (const char* why = ambiguous(req_.headers)) return refuse(400, why);
        keep_alive_ = msg.keep_alive();
        head_only_ = req_.method == "HEAD";

        if (server_.check && call([&] { return server_.check(req_, res_); })) return answer();
        const Route* route = server_.route(req_);
        if (route && route->open_sink) return start_stream(*route);
        std::size_t limit = route ? route->body_limit : 0;
        bool has_body = parser_->chunked() || (parser_->content_length() && *parser_->content_length() > 0);
        if (has_body) {
            // Refused on the head alone when it declares too much, and while it arrives otherwise;
            // either way before the route runs.
            if (limit == 0 || (parser_->content_length() && *parser_->content_length() > limit)) return refuse_body();
            parser_->body_limit(limit);
            stream_.expires_after(seconds(server_.limits.body_seconds));
            return go_on([self = shared_from_this(), route] { self->read_body(route); });
        }
        dispatch(route);
    }

    // A client that asked to be told to go on is told so before its body is read.
    template <typename Next>
    void go_on(Next next) {
        if (!same_name(req_.get_header_value("Expect"), "100-continue")) return next();
        static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(go_on), [self = shared_from_this(), next](error_code ec, std::size_t) {
            if (ec) return self->stream_.close();
            next();
        });
    }

    // A streamed route: its sink takes the body through one fixed buffer, so a connection
    // holds at most that buffer and Beast's read buffer whatever the body's size.
    void start_stream(const Route& route) {
        sink_.reset();
        if (call([&] {
                sink_ = route.open_sink(req_);
                if (!sink_) throw std::logic_error("A streamed route opened no sink for " + req_.path);
                return false;
            }))
            return answer();
        auto declared = parser_->content_length();
        bool has_body = parser_->chunked() || (declared && *declared > 0);
        if (!has_body) return finish_stream(Cut::none);
        // Cut on the head alone; the answer lingers to drain what the client still sends.
        if (declared && *declared > route.body_limit) return finish_stream(Cut::over_limit);
        stream_parser_.emplace(std::move(*parser_));
        parser_.reset();
        stream_parser_->body_limit(route.body_limit);
        if (piece_.empty()) piece_.resize(65536);
        // Each read asks the socket for what the buffer can take: left at the size the head
        // needed, a large body would arrive 512 bytes per system call.
        buffer_.reserve(65536);
        // Tens of megabytes must fit whole even when the disk is slow to take them.
        stream_.expires_after(seconds(std::max(server_.limits.body_seconds, server_.limits.stream_seconds)));
        go_on([self = shared_from_this()] { self->read_piece(); });
    }

    void read_piece() {
        auto& body = stream_parser_->get().body();
        body.data = piece_.data();
        body.size = piece_.size();
        body.more = true;
        bhttp::async_read(stream_, buffer_, *stream_parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->on_piece(ec); });
    }

    void on_piece(error_code ec) {
        if (ec == bhttp::error::need_buffer) ec = {};
        static const auto& http_errors = bhttp::make_error_code(bhttp::error::bad_chunk).category();
        bool framing = ec && ec.category() == http_errors && ec != bhttp::error::partial_message &&
                       ec != bhttp::error::end_of_stream && ec != bhttp::error::body_limit;
        if (ec && ec != bhttp::error::body_limit && !framing) {
            // The connection failed or timed out midway: the sink goes without a word.
            sink_.reset();
            return stream_.close();
        }
        // Pieces that arrived before a cut are whole and within the limit: they are written.
        std::size_t got = piece_.size() - stream_parser_->get().body().size;
        if (got > 0) {
            bool more = true;
            if (call([&] {
                    more = sink_->write(std::string_view(piece_.data(), got));
                    return false;
                })) {
                sink_.reset();
                return answer();
            }
            if (!more) return finish_stream(Cut::refused);
        }
        if (ec == bhttp::error::body_limit) return finish_stream(Cut::over_limit);
        if (framing) return finish_stream(Cut::malformed);
        if (stream_parser_->is_done()) return finish_stream(Cut::none);
        read_piece();
    }

    void finish_stream(Cut cut) {
        // Off the loop, as a handler that may wait: finishing may read the file and wait on a build.
        std::thread([self = shared_from_this(), server = server_.shared_from_this(), cut]() mutable {
            self->call([&] {
                self->sink_->finish(self->req_, cut, self->res_);
                return false;
            });
            // Gone before the answer leaves, so whatever it leaves behind is cleared by then.
            self->sink_.reset();
            auto executor = self->stream_.get_executor();
            asio::post(executor, [self = std::move(self)] { self->answer(); });
            server.reset();
        }).detach();
    }

    void read_body(const Route* route) {
        bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this(), route](error_code ec, std::size_t) {
            if (ec == bhttp::error::body_limit) return self->refuse_body();
            static const auto& http_errors = bhttp::make_error_code(bhttp::error::bad_chunk).category();
            if (ec && ec.category() == http_errors && ec != bhttp::error::partial_message &&
                ec != bhttp::error::end_of_stream)
                return self->refuse_malformed();
            if (ec) return self->stream_.close();
            self->req_.body = std::move(self->parser_->get().body());
            self->dispatch(route);
        });
    }

    void dispatch(const Route* route) {
        if (!route) {
            res_.status = 404;
            return answer();
        }
        if (route->may_wait && call([&] { return route->may_wait(req_); })) {
            // Off the loop: the handler may wait seconds on a build.
            std::thread([self = shared_from_this(), server = server_.shared_from_this(), route]() mutable {
                self->handle(*route);
                auto executor = self->stream_.get_executor();
                asio::post(executor, [self = std::move(self)] { self->answer(); });
                server.reset();
            }).detach();
            return;
        }
        handle(*route);
        answer();
    }

    void handle(const Route& route) {
        call([&] {
            route.handler(req_, res_);
            return true;
        });
    }

    // Runs a hook or handler; a throw goes to the exception hook and counts as answered.
    template <typename F>
    bool call(F&& f) {
        try {
            return f();
        } catch (...) {
            res_ = Response{};
            res_.status = 500;
            if (server_.exception_hook) {
                try {
                    server_.exception_hook(req_, res_, std::current_exception());
                } catch (...) {
                    // The hook failed too: the bare 500 below stands.
                }
            }
            if (!res_.body) res_.set_content("Internal server error", "text/plain; charset=utf-8");
            return true;
        }
    }

    void refuse_body() {
        // The rest of the body is never read, so the connection cannot carry another request.
        res_ = Response{};
        res_.status = 400;
        static const auto body = std::make_shared<const std::string>(refused_body());
        res_.set_content(body, "application/json");
        close_after_ = true;
        answer();
    }

    // A body whose framing broke midway: the client is told, and the connection, out of step
    // with it, is closed.
    void refuse_malformed() {
        res_ = Response{};
        res_.status = 400;
        static const auto body = std::make_shared<const std::string>(malformed_body());
        res_.set_content(body, "application/json");
        close_after_ = true;
        answer();
    }

    void refuse(int status, const char* text) {
        res_ = Response{};
        res_.status = status;
        res_.set_content(std::string(text), "text/plain; charset=utf-8");
        close_after_ = true;
        answer();
    }

    void answer() {
        if (res_.status >= 400 && !res_.body && server_.error_hook) call([&] {
                server_.error_hook(req_, res_);
                return true;
            });
        // A body the route never read leaves the connection out of step.
        if ((parser_ && !parser_->is_done()) || (stream_parser_ && !stream_parser_->is_done())) close_after_ = true;
        bool keep = keep_alive_ && !close_after_ && !server_.stopping;
        std::size_t size = res_.body_size();
        bool bodiless = res_.status == 304 || res_.status == 204 || res_.status < 200;
        head_.clear();
        fmt::format_to(std::back_inserter(head_), "HTTP/1.1 {} {}\r\n", res_.status,
                       bhttp::obsolete_reason(static_cast<bhttp::status>(res_.status)));
        if (!res_.content_type.empty() && !bodiless) fmt::format_to(std::back_inserter(head_), "Content-Type: {}\r\n", one_line(res_.content_type));
        if (!bodiless) fmt::format_to(std::back_inserter(head_), "Content-Length: {}\r\n", size);
        for (const auto& [name, value] : res_.headers)
            fmt::format_to(std::back_inserter(head_), "{}: {}\r\n", one_line(name), one_line(value));
        head_ += keep ? "\r\n" : "Connection: close\r\n\r\n";
        std::array<asio::const_buffer, 2> out{asio::buffer(head_), asio::const_buffer()};
        if (res_.body && !head_only_ && !bodiless) out[1] = asio::buffer(*res_.body);
        state_ = State::writing;
        stream_.expires_after(seconds(server_.limits.body_seconds));
        asio::async_write(stream_, out, [self = shared_from_this(), keep](error_code ec, std::size_t) {
            self->res_ = Response{};
            if (ec || !keep) {
                error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                if (!ec && self->close_after_) return self->linger();
                return self->stream_.close();
            }
            self->read_head(false);
        });
    }

    // A client still sending a refused body has not read the answer yet; closing at once would
    // reset the connection and lose it. Read and drop what follows for a moment, within bounds.
    void linger() {
        stream_.expires_after(seconds(1));
        drain_.resize(65536);
        drain_more();
    }

    void drain_more() {
        stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t n) {
            self->drained_ += n;
            if (ec || self->drained_ > (8u << 20)) return self->stream_.close();
            self->drain_more();
        });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    // A streamed route's parser, taken over from parser_ once the head is read, and its sink.
    std::optional<bhttp::request_parser<bhttp::buffer_body>> stream_parser_;
    std::vector<char> piece_;
    std::unique_ptr<BodySink> sink_;
    Server::Impl& server_;
    Request req_;
    Response res_;
    std::string head_;
    std::vector<char> drain_;
    std::size_t drained_ = 0;
    bool keep_alive_ = false;
    bool close_after_ = false;
    bool head_only_ = false;
    State state_ = State::waiting;
    std::optional<std::list<std::weak_ptr<Session>>::iterator> waiting_at_;
};

const Route* Server::Impl::route(Request& req) const {
    std::string_view method = req.method == "HEAD" ? "GET" : std::string_view(req.method);
    for (const Route& r : routes) {
        if (r.method != method || !req.path.starts_with(r.prefix)) continue;
        std::smatch m;
        if (!std::regex_match(req.path, m, r.pattern)) continue;
        req.matches.clear();
        for (const auto& group : m) req.matches.push_back(group.str());
        return &r;
    }
    return nullptr;
}

void Server::Impl::make_room() {
    std::vector<std::shared_ptr<Session>> idle;
    {
        std::lock_guard guard(waiting_m);
        // Oldest first, the newest being the likeliest to be used next; a few more than needed,
        // since one that has begun a request is left alone.
        std::size_t wanted = static_cast<std::size_t>(std::max(0, open - limits.max_connections)) + 8;
        for (auto it = waiting.rbegin(); it != waiting.rend() && idle.size() < wanted; ++it)
            if (auto s = it->lock()) idle.push_back(std::move(s));
    }
    for (auto& s : idle) s->close_if_idle();
}

void Server::Impl::accept() {
    // Handlers hold the server by plain pointer: one that held it shared, left queued in a
    // stopped loop, would keep the server, and with it the listening socket, alive for good.
    acceptor.async_accept(asio::make_strand(ioc), [self = this](error_code ec, tcp::socket socket) {
        if (!self->acceptor.is_open()) return;
        if (!ec) {
            if (self->open >= self->limits.max_connections) self->make_room();
            if (self->open >= 2 * self->limits.max_connections) {
                // Far past the limit with nothing idle to close: refuse rather than run out of files.
                error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Session>(std::move(socket), *self)->start();
            }
        }
        self->accept();
    });
}

Server::Server(Limits limits) : impl_(std::make_shared<Impl>(limits)) {}

Server::~Server() { stop(); }

namespace {

std::string literal_prefix(const std::string& pattern) {
    std::size_t end = pattern.find_first_of("\\^$.|?*+()[]{}");
    std::string prefix = pattern.substr(0, end);
    // A quantifier applies to the character before it, which is then no certain part of a match.
    if (end != std::string::npos && !prefix.empty() && std::string_view("?*{").find(pattern[end]) != std::string_view::npos)
        prefix.pop_back();
    return prefix;
}

}  // namespace

void Server::get(std::string pattern, Handler handler, MayWait may_wait) {
    impl_->routes.push_back(
        Route{"GET", literal_prefix(pattern), std::regex(pattern), std::move(handler), std::move(may_wait), 0, nullptr});
}

void Server::post(std::string pattern, Handler handler, std::size_t body_limit, MayWait may_wait) {
    impl_->routes.push_back(Route{"POST", literal_prefix(pattern), std::regex(pattern), std::move(handler),
                                  std::move(may_wait), body_limit, nullptr});
}

void Server::post_stream(std::string pattern, SinkFactory open, std::size_t body_limit) {
    impl_->routes.push_back(
        Route{"POST", literal_prefix(pattern), std::regex(pattern), nullptr, nullptr, body_limit, std::move(open)});
}

void Server::before_routing(std::function<bool(const Request&, Response&)> check) { impl_->check = std::move(check); }

void Server::on_exception(std::function<void(const Request&, Response&, std::exception_ptr)> hook) {
    impl_->exception_hook = std::move(hook);
}

void Server::on_error(Handler hook) { impl_->error_hook = std::move(hook); }

bool Server::bind(const std::string& host, int port) {
    error_code ec;
    tcp::endpoint at(asio::ip::make_address(host, ec), static_cast<unsigned short>(port));
    if (ec) return false;
    auto& acceptor = impl_->acceptor;
    acceptor.open(at.protocol(), ec);
    if (ec) return false;
    // SO_REUSEADDR lets a restart bind while old connections linger; unlike SO_REUSEPORT it never
    // lets a second process listen on the same port.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(at, ec);
    if (!ec) acceptor.listen(longest_listen_queue(), ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    impl_->port = acceptor.local_endpoint().port();
    return true;
}

int Server::port() const { return impl_->port; }

bool Server::run() {
    if (!impl_->acceptor.is_open() || impl_->stopping) return false;
    impl_->accept();
    std::vector<std::thread> loops;
    for (int i = 1; i < impl_->limits.threads; ++i) loops.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
    impl_->ioc.run();
    for (auto& t : loops) t.join();
    return true;
}

void Server::stop() {
    if (impl_->stopping.exchange(true)) return;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->ioc.stop();
}

int Server::connections() const { return impl_->open; }

}  // namespace brelvik::http
