/*
 * Drives an upload route end to end over loopback sockets. Each test starts an HTTP server on its
 * own thread with a streaming POST route from upload_sink, sends hand-built multipart requests
 * through Client, then checks what the route's callback saw and what remains in a fresh temporary
 * folder. The callback runs on the server thread and copies the Upload, the stored bytes and their
 * permission bits into fixture fields under m. The test thread reads those fields under m once the
 * answer has arrived. Cases cover declared and chunked bodies, oversized bodies, requests without
 * a file, malformed bodies and a client that disconnects midway.
 */
#include "frame/upload.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.hpp"

namespace brelvik::upload {
namespace {

namespace fs = std::filesystem;

// A loopback client that sends exactly what it is given and can leave at any moment.
class Client {
public:
    // The result of connect is not checked; a failed connection shows up later as a false return
    // from send.
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    }
    ~Client() { leave(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Loops because ::send may accept only part of the buffer, and each call offers at most 64
    // KiB. MSG_NOSIGNAL makes a write to a connection the server has closed return an error
    // instead of raising SIGPIPE, so send returns false; the over-limit test relies on that to
    // stop its loop.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), 1 << 16), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // The answer, up to the peer's close or a few seconds.
    std::string answer() {
        std::string out;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            // A 200 ms poll with no data ends the read only once a full header block has arrived;
            // before that, reading goes on until the 10 second deadline.
            if (::poll(&p, 1, 200) <= 0) {
                if (out.find("\r\n\r\n") != std::string::npos) break;
                continue;
            }
            char buf[4096];
            // A recv of zero means the server closed the connection, which ends the answer.
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void leave() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

const std::string BOUNDARY = "----brelvikTestBoundary";

// Builds one form-data part from the caller's disposition parameters; the trailing CRLF is the one
// that precedes the next delimiter.
std::string part(const std::string& disposition, const std::string& data) {
    return "--" + BOUNDARY + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n";
}

// Every file part carries the filename statement.xlsx, which the first test expects to find in
// Upload::filename.
std::string file_part(const std::string& data) {
    return "--" + BOUNDARY + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"statement.xlsx\"\r\n" +
           "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

// The closing delimiter; a body without it is the "cut short" case, expected to come back as
// malformed.
const std::string CLOSE = "--" + BOUNDARY + "--\r\n";

// The default Content-Type carries the boundary; a case passes another type to drop the boundary
// or the multipart type altogether.
std::string head(std::size_t length, const std::string& type = "multipart/form-data; boundary=" + BOUNDARY) {
    return fmt::format("POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Type: {}\r\nContent-Length: {}\r\n"
                       "Connection: close\r\n\r\n",
                       type, length);
}

std::string chunked_head() {
    return "POST /api/upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=" + BOUNDARY +
           "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

// Seed 7 makes every run send the same bytes.
std::string random_bytes(std::size_t n) {
    std::mt19937 random(7);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    // What a delimiter looks like without its line break, and its first bytes with one.
    out.replace(n / 2, 30, "--" + BOUNDARY + "\r\n--" + BOUNDARY.substr(0, 3));
    // The inserted text is 32 bytes (2 + 23 for the boundary + 2 + 2 + 3) and replaces 30, so the
    // result is n + 2 bytes long, which is why the first test compares against data.size() rather
    // than 3 << 20.
    return out;
}

class Uploads : public ::testing::Test {
protected:
    void start(std::uint64_t max_file) {
        // The pid and a counter shared by all fixtures keep folders of concurrent test processes
        // and successive start calls apart; remove_all clears any leftover from an earlier run.
        folder = fs::temp_directory_path() / fmt::format("brelvik-upload-{}-{}", ::getpid(), ++serial);
        fs::remove_all(folder);
        server = std::make_unique<http::Server>();
        // Called on the server thread once per finished request; everything the tests check is
        // copied while m is held, because the test thread reads the same fields.
        auto done = [this](Upload& up, const http::Request&, http::Response& res) {
            std::lock_guard guard(m);
            ++finished;
            last = up;
            content.clear();
            if (!up.stored.empty()) {
                content = read_file(up.stored);
                struct stat st{};
                ::stat(up.stored.c_str(), &st);
                // Only the permission bits are kept; the first test expects 0600.
                mode = st.st_mode & 0777;
                // Renaming the stored file when a keep field is present shows that a file the
                // route takes stays where the route put it.
                if (up.fields.count("keep")) fs::rename(up.stored, folder / "kept");
            }
            res.set_content("stored", "text/plain");
        };
        server->post_stream("/api/upload", upload_sink([this] { return folder; }, max_file, done), body_limit(max_file));
        // Port 0 lets the system choose a free port; each Client reads it back through
        // server->port().
        ASSERT_TRUE(server->bind("127.0.0.1", 0));
        loop = std::thread([this] { server->run(); });
    }
    // stop must come before join, because run() keeps the loop thread busy until the server stops.
    void TearDown() override {
        if (server) server->stop();
        if (loop.joinable()) loop.join();
        fs::remove_all(folder);
    }
    // The error_code overload makes a missing folder yield an empty list instead of throwing.
    std::vector<std::string> left() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
        return names;
    }
    // Waits, within bounds, for the folder to hold `count` names.
    std::vector<std::string> left_when(std::size_t count) {
        // At most 500 waits of 10 ms, about five seconds, before returning whatever the folder
        // holds.
        for (int i = 0; i < 500 && left().size() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return left();
    }

    inline static int serial = 0;
    fs::path folder;
    std::unique_ptr<http::Server> server;
    std::thread loop;
    std::mutex m;
    int finished = 0;
    Upload last;
    std::string content;
    unsigned mode = 0;
};

TEST_F(Uploads, AFileOfSomeMegabytesArrivesWholeOnDisk) {
    start(MAX_UPLOAD);
    const std::string data = random_bytes(3 << 20);

    // Declared, and sent in pieces of any size.
    std::string body = part("name=\"platform\"", "etoro") + file_part(data) + CLOSE;
    // Content-Length covers the whole body, so last.declared must equal body.size(), while
    // last.bytes counts only the file's data.
    Client declared(server->port());
    ASSERT_TRUE(declared.send(head(body.size()) + body));
    EXPECT_NE(declared.answer().find("200 OK"), std::string::npos);
    {
        std::lock_guard guard(m);
        EXPECT_EQ(last.cut, http::Cut::none);
        EXPECT_EQ(last.fields, (std::map<std::string, std::string>{{"platform", "etoro"}}));
        EXPECT_EQ(last.filename, "statement.xlsx");
        EXPECT_EQ(last.declared, body.size());
        EXPECT_EQ(last.bytes, data.size());
        EXPECT_TRUE(content == data) << "the stored bytes differ from those sent";
        EXPECT_EQ(mode, 0600u);
        // The stored file has an .incoming- name in the folder, and left() must be empty once the
        // route has returned without moving it.
        EXPECT_TRUE(last.stored.filename().string().starts_with(".incoming-"));
    }
    EXPECT_EQ(left(), std::vector<std::string>{}) << "a file the route did not take is deleted";

    // Chunked, with no length declared: a file the route moves stays where it put it.
    Client chunked(server->port());
    // The fields and the first 1 MiB of the file go in one chunk, and that prefix ends before the
    // boundary lookalike at the middle of data. The close delimiter and the zero-length last chunk
    // follow in a second send.
    ASSERT_TRUE(chunked.send(chunked_head() + chunk(part("name=\"keep\"", "yes") + file_part(data.substr(0, 1 << 20)))));
    ASSERT_TRUE(chunked.send(chunk(CLOSE) + "0\r\n\r\n"));
    EXPECT_NE(chunked.answer().find("200 OK"), std::string::npos);
    {
        std::lock_guard guard(m);
        EXPECT_EQ(last.cut, http::Cut::none);
        EXPECT_EQ(last.declared, std::nullopt);
        EXPECT_EQ(last.bytes, 1u << 20);
    }
    EXPECT_EQ(left(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(read_file(folder / "kept") == data.substr(0, 1 << 20));
}

TEST_F(Uploads, AFileTooLargeIsCutAndLeavesNothing) {
    const std::uint64_t max_file = 100000;
    start(max_file);

    // Declared past the route's limit: answered on the head, with nothing of the body sent.
    Client declared(server->port());
    // Only the head is sent: its 50 MiB Content-Length is over max_file, yet the route still
    // answers 200, with the cut marked over_limit and no bytes stored.
    ASSERT_TRUE(declared.send(head(50 << 20)));
    EXPECT_NE(declared.answer().find("200 OK"), std::string::npos);
    {
        std::lock_guard guard(m);
        EXPECT_EQ(last.cut, http::Cut::over_limit);
        EXPECT_EQ(last.bytes, 0u);
        EXPECT_EQ(last.declared, 50u << 20);
    }

    // A file part past its cap, sent chunked with no end in sight: reading stops one byte past it.
    Client chunked(server->port());
    // The file part is cut to its first 200 bytes, so it never closes, and the chunks of b that
    // follow keep extending it.
    ASSERT_TRUE(chunked.send(chunked_head() + chunk(part("name=\"platform\"", "etoro")) +
                             chunk(file_part(std::string(max_file, 'a')).substr(0, 200))));
    std::string piece = chunk(std::string(50000, 'b'));
    // Sends up to 200 pieces of 50000 bytes, about 10 MB, and stops at the first send that fails
    // once the server has closed.
    for (int i = 0; i < 200 && chunked.send(piece); ++i) {
    }
    EXPECT_NE(chunked.answer().find("200 OK"), std::string::npos);
    {
        std::lock_guard guard(m);
        EXPECT_EQ(last.cut, http::Cut::over_limit);
        // When the callback reads the file it holds max_file + 1 bytes, 100001 here; afterwards
        // the folder must be empty.
        EXPECT_EQ(last.bytes, max_file + 1);
        EXPECT_EQ(content.size(), max_file + 1);
    }
    EXPECT_EQ(left(), std::vector<std::string>{});
}

TEST_F(Uploads, RequestsThatCarryNoFileReachTheRouteWithoutOne) {
    start(MAX_UPLOAD);
    struct Case {
        const char* why;
        std::string type;
        std::string body;
        http::Cut cut;
    } cases[] = {
        {"not multipart", "application/json", R"({"file":"x"})", http::Cut::none},
        {"no boundary", "multipart/form-data", file_part("x") + CLOSE, http::Cut::none},
        {"only fields", "", part("name=\"platform\"", "etoro") + CLOSE, http::Cut::none},
        {"no file chosen", "", part("name=\"file\"; filename=\"\"", "") + CLOSE, http::Cut::none},
        {"a field past its cap", "", part("name=\"platform\"", std::string(MAX_FIELD + 1, 'e')) + file_part("x") + CLOSE,
         http::Cut::malformed},
        {"cut short", "", file_part("x"), http::Cut::malformed},
    };
    for (const auto& c : cases) {
        Client client(server->port());
        // An empty type stands for head's default multipart type with the boundary.
        ASSERT_TRUE(c.type.empty() ? client.send(head(c.body.size()) + c.body)
                                   : client.send(head(c.body.size(), c.type) + c.body));
        EXPECT_NE(client.answer().find("200 OK"), std::string::npos) << c.why;
        std::lock_guard guard(m);
        EXPECT_EQ(last.cut, c.cut) << c.why;
        // Only the cases with no cut must reach the route without a stored file or filename; the
        // malformed ones are checked only for the cut and an empty folder.
        if (c.cut == http::Cut::none) {
            EXPECT_TRUE(last.stored.empty()) << c.why;
            EXPECT_EQ(last.filename, std::nullopt) << c.why;
        }
        EXPECT_EQ(left(), std::vector<std::string>{}) << c.why;
    }
}

TEST_F(Uploads, AClientThatLeavesMidwayLeavesNoFile) {
    start(MAX_UPLOAD);
    {
        Client client(server->port());
        std::string begun = file_part(std::string(1 << 20, 'a'));
        // Dropping the trailing CRLF leaves the file part unfinished, and the 10 MiB
        // Content-Length keeps the server waiting for more of the body.
        begun.resize(begun.size() - 2);
        ASSERT_TRUE(client.send(head(10 << 20) + begun));
        ASSERT_EQ(left_when(1).size(), 1u) << "the file is written while it arrives";
    }
    // Leaving the scope closes the socket; the partial file must then disappear, and the route's
    // callback must never run.
    EXPECT_EQ(left_when(0), std::vector<std::string>{});
    std::lock_guard guard(m);
    EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace brelvik::upload
