/*
 * Tests the multipart/form-data reader: boundary() takes the boundary parameter out of a
 * Content-Type, and Reader turns a body fed in any pieces into events for each part's head, data
 * and end. Log writes those events into one string, so a whole parse compares with a single
 * expected value. feed returns false once the body is malformed; complete and malformed then tell
 * a closed body from one cut short or broken.
 */
#include "frame/multipart.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brelvik::multipart {
namespace {

// Every event as text: a part's head in brackets, its data as it is, its end as '|'.
struct Log {
    std::string text;
    // Each callback returns true to keep reading; they capture this, so the Log has to outlive any
    // Reader using its events.
    Events events() {
        return {[this](const PartHead& h) {
                    // A missing filename is shown as "-", which keeps it apart from an empty one.
                    text += "[" + h.name + "," + h.filename.value_or("-") + "," + h.content_type + "]";
                    return true;
                },
                [this](std::string_view d) {
                    text += d;
                    return true;
                },
                [this] {
                    text += "|";
                    return true;
                }};
    }
};

TEST(Multipart, BoundaryOfAContentType) {
    // 70 characters is accepted and 71 refused, per the cases below.
    const std::string seventy(70, 'b');
    struct Case {
        std::string content_type;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxk", "----WebKitFormBoundary7MA4YWxk"},
        {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c=d?\"", "a b:c=d?"},
        {"multipart/form-data; boundary=abc; charset=utf-8", "abc"},
        {"multipart/form-data; boundary=" + seventy, seventy},
        {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},  // longer than RFC 2046 allows
        {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
        {"multipart/form-data; boundary=\"unclosed", std::nullopt},
        {"multipart/form-data; boundary=semi\x01" "colon", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/mixed; boundary=abc", std::nullopt},
        {"application/json", std::nullopt},
    };
    // boundary gives nullopt for every refused Content-Type.
    for (const auto& c : cases) EXPECT_EQ(boundary(c.content_type), c.boundary) << c.content_type;
}

TEST(Multipart, PartsSplitAnywhereReadTheSame) {
    // The file's data holds the boundary without a line break before it, and a delimiter's
    // first bytes: neither ends the part.
    const std::string body =
        "preamble, ignored\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"platform\"\r\n"
        "\r\n"
        "etoro\r\n"
        "--XyZ \t\r\n"
        "content-disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".csv\"\r\n"
        "Content-Type: text/csv\r\n"
        "\r\n"
        "x--XyZ y\r\n--Xy\r\n-\r\n"
        "--XyZ\r\n"
        "\r\n"
        "no head\r\n"
        "--XyZ--\r\n"
        "epilogue --XyZ\r\n";
    // Part data excludes the CRLF before each delimiter; the third part has no headers, so its
    // name and content type are empty, and the space and tab after the second delimiter are
    // accepted.
    const std::string expected =
        "[platform,-,]etoro|[file,a \"b\".csv,text/csv]x--XyZ y\r\n--Xy\r\n-|[,-,]no head|";

    // Every split into three pieces, which includes every split into two and the whole.
    for (std::size_t i = 0; i <= body.size(); ++i)
        for (std::size_t j = i; j <= body.size(); ++j) {
            // A new Log and Reader for every split, so no state carries over between splits.
            Log log;
            Reader reader("XyZ", log.events());
            // && stops feeding at the first piece that fails, and the assertion then names the
            // split.
            bool ok = reader.feed(body.substr(0, i)) && reader.feed(body.substr(i, j - i)) && reader.feed(body.substr(j));
            ASSERT_TRUE(ok) << i << "," << j;
            ASSERT_TRUE(reader.complete()) << i << "," << j;
            ASSERT_EQ(log.text, expected) << i << "," << j;
        }

    // A byte at a time.
    Log log;
    Reader reader("XyZ", log.events());
    for (char c : body) ASSERT_TRUE(reader.feed(std::string_view(&c, 1)));
    EXPECT_EQ(log.text, expected);
    EXPECT_TRUE(reader.complete());

    // Cut short: nothing wrong with what came, but the body never closed.
    Log cut_log;
    Reader cut("XyZ", cut_log.events());
    // Everything up to, but not including, the closing delimiter: all of it is accepted, yet the
    // body is not complete and not malformed either.
    EXPECT_TRUE(cut.feed(body.substr(0, body.find("--XyZ--"))));
    EXPECT_FALSE(cut.complete());
    EXPECT_FALSE(cut.malformed());
}

TEST(Multipart, MalformedBodiesStopTheReader) {
    struct Case {
        const char* why;
        std::string body;
    } cases[] = {
        {"a part head past the cap", "--b\r\nContent-Disposition: form-data; name=\"" + std::string(200, 'n') + "\"\r\n\r\nx"},
        {"a part head that never ends", "--b\r\nX-Pad: " + std::string(200, 'p')},
        {"text after the delimiter", "--bx\r\n\r\nx\r\n--b--"},
        {"a header line with no name", "--b\r\nno colon here\r\n\r\nx\r\n--b--"},
        {"a folded header line", "--b\r\nContent-Type: a\r\n b\r\n\r\nx\r\n--b--"},
        {"an unclosed quote", "--b\r\nContent-Disposition: form-data; name=\"x\r\n\r\nx\r\n--b--"},
    };
    for (const auto& c : cases) {
        Log log;
        // The third argument caps a part head at 128 bytes, which the first two cases pass with
        // 200 bytes.
        Reader reader("b", log.events(), 128);
        EXPECT_FALSE(reader.feed(c.body)) << c.why;
        EXPECT_TRUE(reader.malformed()) << c.why;
        // Once malformed, the reader refuses even a valid closing delimiter and never becomes
        // complete.
        EXPECT_FALSE(reader.feed("\r\n--b--\r\n")) << c.why;
        EXPECT_FALSE(reader.complete()) << c.why;
    }
}

}  // namespace
}  // namespace brelvik::multipart
