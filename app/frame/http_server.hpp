#pragma once
// The HTTP/1.1 server under the page server: one event loop per core over an exclusive
// loopback socket, so a slow or hostile client costs a timer and a few kilobytes rather than a
// thread. The whole head of a request must arrive within a deadline (not a byte at a time),
// every body is counted against its route's limit as it arrives, idle keep-alive connections
// give way when connections run short, and a handler that may wait on a build runs on its own
// thread so it never holds up the loop. A body too large to hold (an upload) is handed to its
// route piece by piece through a fixed buffer, so memory stays flat whatever its size.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvik::http {

struct Request {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string target;  // as sent
    std::string path;    // percent-decoded, without the query
    std::string query;   // after '?', as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<std::string> matches;  // the route's match: [0] the whole path, then its groups

    // The first header of that name, in any case; "" when there is none.
    std::string get_header_value(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

struct Response {
    int status = 200;
    // Shared, so that a stored page is sent as it is, without a copy per request.
    std::shared_ptr<const std::string> body;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;

    void set_content(std::string text, std::string type);
    void set_content(std::shared_ptr<const std::string> bytes, std::string type);
    // Replaces a header of the same name.
    void set_header(std::string name, std::string value);
    std::string get_header_value(std::string_view name) const;
    void set_redirect(std::string location);  // 302
    std::size_t body_size() const { return body ? body->size() : 0; }
};

using Handler = std::function<void(const Request&, Response&)>;

// Why a streamed body stopped before its end.
enum class Cut { none, over_limit, refused, malformed };

// A body too large to hold, handed over as it arrives.
class BodySink {
public:
    virtual ~BodySink() = default;
    // The next piece, in order, on the event loop: keep it quick (a file write). False stops
    // reading: finish() is then called with Cut::refused.
    virtual bool write(std::string_view chunk) = 0;
    // Off the event loop (it may read files and wait on builds), once reading has stopped;
    // answers the request. `cut` says why the body did not arrive whole: over_limit past the
    // route's limit (declared or counted), refused after write() said no, malformed when the
    // chunked framing was broken.
    virtual void finish(const Request& head, Cut cut, Response& res) = 0;
};

// Opens a sink for a request whose head has arrived (on the event loop; never null); the sink
// is destroyed without finish() when the connection fails, times out or a write() throws, and
// must then leave nothing behind.
using SinkFactory = std::function<std::unique_ptr<BodySink>(const Request& head)>;
// Whether this request's handler may wait (on a build, a file): such requests run off the loop.
using MayWait = std::function<bool(const Request&)>;

struct Limits {
    double head_seconds = 5;         // the request line and headers, whole
    double body_seconds = 60;        // a declared body, whole
    double stream_seconds = 300;     // a streamed body (an upload of tens of megabytes), whole
    double keep_alive_seconds = 5;   // between requests on one connection
    int max_connections = 1000;      // past this, idle connections are closed to make room
    std::size_t head_bytes = 16384;  // request line and headers
    int threads = 0;                 // event loops; 0 is one per core
};

class Server {
public:
    explicit Server(Limits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Routes match the whole decoded path; the first registered match wins. A GET route also
    // answers HEAD. A route takes no body unless given a limit.
    void get(std::string pattern, Handler handler, MayWait may_wait = nullptr);
    void post(std::string pattern, Handler handler, std::size_t body_limit, MayWait may_wait = nullptr);
    // A POST route whose body is never held: each piece goes to the sink `open` makes for the
    // request, counted against `body_limit` (a declared length past it is cut on the head alone,
    // with no piece written), and the sink's finish() answers off the loop.
    void post_stream(std::string pattern, SinkFactory open, std::size_t body_limit);
    // Runs before routing, on the head alone; true when it answered the request itself.
    void before_routing(std::function<bool(const Request&, Response&)> check);
    // A handler that threw; the response is sent as the hook leaves it.
    void on_exception(std::function<void(const Request&, Response&, std::exception_ptr)> hook);
    // Every answer with status >= 400 and no body passes through here (e.g. no route: 404).
    void on_error(Handler hook);

    // Binds host:port exclusively with the system's longest listen queue; port 0 takes any
    // free port. False when the port is taken.
    bool bind(const std::string& host, int port);
    int port() const;
    // Serves until stop(); false when it could not serve.
    bool run();
    void stop();

    // Open connections, for tests and the health page.
    int connections() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// "%41" -> "A"; false on a malformed escape. '+' stays as it is: this is a path, not a form.
bool percent_decode(std::string_view in, std::string& out);

// The first value of `key` in a query string as a form sends it ('+' is a space, then
// percent-decoding); nothing when the key is absent or its value is malformed.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace brelvik::http
