/*
 * Drives the HTTP server over real loopback sockets to check how it bounds request bodies, refuses
 * ambiguous or broken heads, streams bodies into sinks, drops slow clients and evicts idle
 * connections, with a table test of percent_decode at the end. The fixture builds one Server per
 * test with three routes, binds it to a port the system picks and runs it on its own thread, so
 * each test calls start before anything else and TearDown stops the server before joining that
 * thread. Wire writes raw bytes and reads until close, a deadline or a marker. RecordingSink
 * reports what a streamed route received through the shared Recorded counters.
 */
#include "frame/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/process.hpp"

namespace brelvik::http {
namespace {

// A raw loopback connection, so a test can send what no well-behaved client would.
class Wire {
public:
    // Connecting happens here and only its success is recorded; connected() is the only way to
    // tell a failed connect, after which every send returns false.
    explicit Wire(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    ~Wire() { ::close(fd_); }
    // Copies are deleted so two objects never close the same descriptor.
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the server has already closed into an
            // error instead of SIGPIPE, which is what lets the 200 MB loops below stop early
            // rather than kill the test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // Partial sends are looped over; zero or an error ends the attempt and reports
            // failure, with some bytes possibly already sent.
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything until the peer closes, `seconds` pass or `enough` has arrived.
    std::string read_all(double seconds, std::string_view enough = {}) {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // The time left is recomputed on each pass, so the whole read shares one deadline:
            // with 5 s and data every second, poll waits about 5000 ms, then about 4000 ms, and so
            // on.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or poll error ends the read without setting closed_, so closed() stays
            // false when the server merely went quiet.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // recv returns 0 on an orderly close or below 0 on an error; either one sets closed_,
            // which the tests use to check that the server dropped the connection.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
            // The marker is searched in everything read so far, so it is found even when it
            // arrives split across two recv calls.
            if (!enough.empty() && out.find(enough) != std::string::npos) break;
        }
        return out;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// Reads this process's resident set size in kB from the VmRSS line; the server runs in the same
// process, so growth across a large upload shows whether it held the body. Returns -1 when the
// line is missing.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Records what a streamed route was given: refuses a piece holding "stop", throws on "throw".
struct Recorded {
    // Atomic because sinks run on the server thread while the test thread reads these counts.
    std::atomic<int> opened{0}, finished{0}, destroyed{0};
    // bytes is the running total passed to write; largest is the biggest single piece seen.
    std::atomic<std::size_t> bytes{0}, largest{0};
};

class RecordingSink : public BodySink {
public:
    // Counting both construction and destruction lets a test check that every sink made is also
    // destroyed, including one whose write threw.
    explicit RecordingSink(Recorded& r) : r_(r) { ++r_.opened; }
    ~RecordingSink() override { ++r_.destroyed; }
    bool write(std::string_view chunk) override {
        r_.bytes += chunk.size();
        r_.largest = std::max<std::size_t>(r_.largest, chunk.size());
        // The throw check comes first, so a piece holding both words throws rather than refusing.
        if (chunk.find("throw") != std::string_view::npos) throw std::runtime_error("the sink failed");
        // Returning false refuses the rest of the body; the cases below then expect finish with
        // the refused cut and the bytes counted so far.
        return chunk.find("stop") == std::string_view::npos;
    }
    void finish(const Request&, Cut cut, Response& res) override {
        ++r_.finished;
        // Indexed by the integer value of Cut, so this order has to follow the enum's order for
        // the answers below to read right.
        static const char* names[] = {"none", "over_limit", "refused", "malformed"};
        // The answer is the cut's name and the byte total, such as "none 11".
        res.set_content(fmt::format("{} {}", names[static_cast<int>(cut)], r_.bytes.load()), "text/plain");
    }

private:
    Recorded& r_;
};

class HttpServer : public ::testing::Test {
protected:
    // Limits is taken by value so a test can tighten head_seconds, max_connections or
    // keep_alive_seconds before the server exists.
    void start(Limits limits = {}) {
        server = std::make_unique<Server>(limits);
        server->get("/hello", [](const Request&, Response& res) { res.set_content("hello", "text/plain"); });
        // A buffered route limited to 1 << 20 = 1048576 bytes; uploads counts handler calls so a
        // test can check that refused bodies never reach it.
        server->post("/upload", [this](const Request& req, Response& res) {
            ++uploads;
            res.set_content(std::to_string(req.body.size()), "text/plain");
        }, 1 << 20);
        // Each request gets a fresh sink, and all of them write into the one Recorded.
        server->post_stream("/stream", [this](const Request&) { return std::make_unique<RecordingSink>(streamed); }, 1 << 20);
        // Exceptions from routes and sinks are answered with their message, which is how the
        // "throw" case finds "the sink failed" in the reply.
        server->on_exception([](const Request&, Response& res, std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                res.set_content(x.what(), "text/plain");
            }
        });
        // Port 0 asks the system for a free port; server->port() reports which one was taken.
        ASSERT_TRUE(server->bind("127.0.0.1", 0));
        // run blocks until stop, so it gets its own thread.
        loop = std::thread([this] { server->run(); });
    }
    void TearDown() override {
        // stop has to come before join, or join would wait forever on a run that never returns.
        if (server) server->stop();
        if (loop.joinable()) loop.join();
    }
    // One fresh connection per request; returns whatever arrives before the server closes or the
    // timeout passes.
    std::string ask(const std::string& request, double seconds = 5) {
        Wire wire(server->port());
        wire.send(request);
        return wire.read_all(seconds);
    }

    std::unique_ptr<Server> server;
    std::thread loop;
    std::atomic<int> uploads{0};
    Recorded streamed;
};

TEST_F(HttpServer, APortIsHeldByOneServerAlone) {
    start();
    Server second;
    // The second server is refused the port the first already holds.
    EXPECT_FALSE(second.bind("127.0.0.1", server->port()));

    // The console command says so in words and exits 1.
    auto run = testing::run_brelvik({"serve", "--no-open", "--port", std::to_string(server->port())});
    // The console command is run as a separate process against the same port.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Port " + std::to_string(server->port()) + " is already in use."), std::string::npos)
        << run.output;
}

TEST_F(HttpServer, BodiesAreCountedAsTheyArriveAndRefusedPastTheRouteLimit) {
    start();
    // Within the limit, chunked or declared, the route gets the whole body.
    std::string ok = ask("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    EXPECT_NE(ok.find("200 OK"), std::string::npos) << ok;
    // Finding "\r\n\r\n11" checks that the body right after the head is the length 11: 5 bytes of
    // "hello" plus 6 of " world".
    EXPECT_NE(ok.find("\r\n\r\n11"), std::string::npos) << ok;

    // A declared length past the limit is refused on the head alone.
    std::string declared = ask("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n");
    // 99999999 is far past the 1048576-byte route limit, and no body bytes are sent at all.
    EXPECT_NE(declared.find("400 Bad Request"), std::string::npos) << declared;
    EXPECT_NE(declared.find("application/json"), std::string::npos) << declared;
    EXPECT_NE(declared.find("{\"error\":"), std::string::npos);
    // A body where the route takes none.
    EXPECT_NE(ask("GET /hello HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc").find("400 Bad Request"),
              std::string::npos);

    // 200 MB sent chunked: refused once past the limit, and never held.
    long before = resident_kb();
    Wire wire(server->port());
    ASSERT_TRUE(wire.send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // The chunk size 100000 is hex for 0x100000 = 1 MiB, the same as the route limit, so the total
    // already passes it within the second chunk.
    std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
    // The loop stops as soon as a send fails, which happens once the server has refused the body
    // and closed the connection.
    for (int i = 0; i < 200 && wire.send(chunk); ++i) {
    }
    std::string answer = wire.read_all(5);
    EXPECT_NE(answer.find("400 Bad Request"), std::string::npos) << answer.substr(0, 200);
    // The only handler call is the first, within-limit request; none of the refused bodies reached
    // the route.
    EXPECT_EQ(uploads, 1);
    // 50 * 1024 kB is a 50 MB allowance, a quarter of the 200 MB sent.
    EXPECT_LT(resident_kb() - before, 50 * 1024) << "the server held the body";
}

// Heads two readers could take differently, and bodies whose framing breaks, are answered 400
// and the connection closed: nothing after them is read as a request of its own.
TEST_F(HttpServer, AmbiguousHeadsAndBrokenBodiesAreRefusedAndTheConnectionClosed) {
    start();
    struct Case {
        std::string what;
        std::string request;
        std::string says;
    };
    // Each bad request carries this well-formed one behind it; if the server read it as a request
    // of its own, "hello" would appear in the answer.
    const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::vector<Case> cases = {
        {"a transfer coding other than chunked",
         "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled,
         "only a chunked transfer coding"},
        {"chunked after another coding",
         "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled,
         "only a chunked transfer coding"},
        {"two transfer codings", "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0\r\n\r\n" + smuggled,
         "Bad request"},
        {"a broken chunk", "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n" + smuggled,
         R"({"error":"The request's body was not well formed)"},
        {"two Host headers", "GET /hello HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled, "more than one Host header"},
        {"two Origin headers", "GET /hello HTTP/1.1\r\nHost: x\r\nOrigin: http://a\r\nOrigin: http://b\r\n\r\n" + smuggled,
         "more than one Origin header"},
    };
    // Every case gets its own connection, so one case's closed connection can't hide another's.
    for (const Case& c : cases) {
        Wire wire(server->port());
        ASSERT_TRUE(wire.send(c.request)) << c.what;
        std::string answer = wire.read_all(3);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << c.what << ": " << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << c.what << ": " << answer;
        EXPECT_EQ(answer.find("hello"), std::string::npos) << c.what << ": the request after it was answered";
        // closed() is true only if recv saw the close within the 3 s read.
        EXPECT_TRUE(wire.closed()) << c.what;
    }
    // None of the bad POSTs reached the upload handler.
    EXPECT_EQ(uploads, 0);
}

TEST_F(HttpServer, StreamedBodiesReachTheirSinkInPiecesAndSayWhyTheyStopped) {
    start();
    struct Case {
        std::string body;  // after the request line and Host
        const char* answer;
        int finished;  // 0 when the sink goes without finishing
    } cases[] = {
        {"Content-Length: 11\r\n\r\nhello world", "none 11", 1},
        {"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "none 11", 1},
        {"Content-Length: 0\r\n\r\n", "none 0", 1},
        {"Expect: 100-continue\r\nContent-Length: 11\r\n\r\nhello world", "100 Continue\r\n\r\nHTTP/1.1 200 OK", 1},
        {"Content-Length: 99999999\r\n\r\n", "over_limit 0", 1},  // never read
        {"Content-Length: 8\r\n\r\nstop it!", "refused 8", 1},
        {"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n", "malformed 5", 1},
        {"Content-Length: 5\r\n\r\nthrow", "the sink failed", 0},  // answered as a failed handler
    };
    for (const auto& c : cases) {
        // Recorded is shared by every request, so per-case counts are reset; opened and destroyed
        // are not, so the check after the loop covers every case.
        streamed.bytes = 0;
        streamed.finished = 0;
        std::string answer = ask("POST /stream HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.body);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << c.body << "\n" << answer;
        EXPECT_EQ(streamed.finished, c.finished) << c.body;
    }
    // Every sink made was destroyed, the one whose write threw included.
    EXPECT_EQ(streamed.opened, streamed.destroyed);

    // A keep-alive connection carries the next request once a streamed body was read whole.
    streamed.bytes = 0;
    Wire wire(server->port());
    wire.send("POST /stream HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    // Reading to a marker rather than to a close, since this connection stays open for the next
    // request.
    EXPECT_NE(wire.read_all(5, "none 2").find("none 2"), std::string::npos);
    wire.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(wire.read_all(5, "hello").find("hello"), std::string::npos);

    // 200 MB sent chunked: cut at the limit, through pieces of a fixed size, never held.
    streamed.bytes = 0;
    long before = resident_kb();
    Wire big(server->port());
    ASSERT_TRUE(big.send("POST /stream HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    std::string chunk = "100000\r\n" + std::string(0x100000, 'a') + "\r\n";
    for (int i = 0; i < 200 && big.send(chunk); ++i) {
    }
    std::string answer = big.read_all(5);
    EXPECT_NE(answer.find("over_limit"), std::string::npos) << answer.substr(0, 200);
    // At most the 1 MiB route limit reached the sink.
    EXPECT_LE(streamed.bytes, 1u << 20);
    // Pieces stay at or under 65536 bytes even though each chunk sent is 1 MiB.
    EXPECT_LE(streamed.largest, 65536u);
    EXPECT_LT(resident_kb() - before, 50 * 1024) << "the server held the body";
}

TEST_F(HttpServer, SlowClientsLoseTheirConnectionAndNeverBlockOthers) {
    Limits limits;
    // One second for a whole request head.
    limits.head_seconds = 1;
    start(limits);

    // 300 clients sending a request head a byte at a time.
    std::vector<std::unique_ptr<Wire>> slow;
    // All 300 connections stay open at once, each having sent only the first byte of its head.
    for (int i = 0; i < 300; ++i) {
        slow.push_back(std::make_unique<Wire>(server->port()));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("G");
    }
    std::atomic<bool> done{false};
    // The rest of the head goes out one byte per 100 ms to every connection: 29 bytes take about
    // 2.9 s, well past the 1 s limit, and the closing blank line is never sent.
    std::thread dribble([&] {
        const std::string rest = "ET /hello HTTP/1.1\r\nHost: x\r\n";
        // done lets the thread stop early once the test has its result.
        for (std::size_t i = 0; i < rest.size() && !done; ++i) {
            for (auto& w : slow) w->send(rest.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The fresh client gets only 1 s, so it has to be answered while the 300 slow heads are still
    // pending.
    std::string fresh = ask("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1.0);
    EXPECT_NE(fresh.find("\r\n\r\nhello"), std::string::npos) << fresh;

    // The whole head has a deadline, however steadily its bytes arrive.
    std::string left = slow.front()->read_all(3);
    // Closed within 3 s even though bytes kept arriving every 100 ms.
    EXPECT_TRUE(slow.front()->closed());
    EXPECT_EQ(left.find("hello"), std::string::npos);
    // done is set before join so the dribbling thread ends without sending the rest.
    done = true;
    dribble.join();
}

TEST_F(HttpServer, IdleConnectionsMakeRoomWhenConnectionsRunShort) {
    Limits limits;
    // Equal to the 20 idle connections opened below, so the fresh request is the 21st.
    limits.max_connections = 20;
    // A 60 s keep-alive means no idle connection expires by itself during the test.
    limits.keep_alive_seconds = 60;
    start(limits);
    std::vector<std::unique_ptr<Wire>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<Wire>(server->port()));
        // No Connection: close, so each connection stays open after its answer.
        idle.back()->send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_NE(idle.back()->read_all(2, "hello").find("hello"), std::string::npos);
    }
    // A client sees its answer before the server has finished writing it and gone back to
    // waiting; on a loaded machine the oldest connection can still be in that step when the
    // last one is answered. Let every connection settle into waiting first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The fresh request can only be answered within 2 s if the server drops an idle connection to
    // make room.
    std::string fresh = ask("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 2.0);
    EXPECT_NE(fresh.find("\r\n\r\nhello"), std::string::npos) << fresh;
    idle.front()->read_all(5);  // returns as soon as it closes
    EXPECT_TRUE(idle.front()->closed()) << "the oldest idle connection is the first to go";
}

TEST(HttpPath, PercentDecoding) {
    struct Case {
        const char* in;
        const char* out;
        bool ok;
    } cases[] = {{"/reports/Tax%20papers.pdf", "/reports/Tax papers.pdf", true},
                 {"/a+b", "/a+b", true},
                 {"/%2e%2E/x", "/../x", true},
                 {"/bad%2", "", false},
                 {"/bad%zz", "", false}};
    for (const auto& c : cases) {
        std::string out;
        // percent_decode reports whether decoding succeeded; out is compared only on success.
        EXPECT_EQ(percent_decode(c.in, out), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in;
        }
    }
}

}  // namespace
}  // namespace brelvik::http
