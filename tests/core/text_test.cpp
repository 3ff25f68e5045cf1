#include "core/text.hpp"

#include <gtest/gtest.h>

namespace brelvik {
namespace {

TEST(Text, TruncatesByCharactersNotBytes) {
    struct Case {
        std::string in;
        std::size_t n;
        std::string out;
    };
    const Case cases[] = {
        {"hello", 3, "hel"},
        {"hello", 10, "hello"},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},                // é is two bytes
        {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},  // €
        {"a\xF0\x9F\x98\x80z", 2, "a\xF0\x9F\x98\x80"},   // an emoji is four bytes
        {"\xE2\x82", 1, "\xE2"},                          // a cut sequence: each stray byte is one
        {"", 5, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_utf8(c.in, c.n), c.out) << c.in;
    EXPECT_EQ(utf8_length("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
    // Overlong forms and surrogates are no characters: each of their bytes counts alone.
    EXPECT_EQ(utf8_length("\xC0\xAF"), 2u);
    EXPECT_EQ(utf8_length("\xED\xA0\x80"), 3u);
}

TEST(Text, ValidatesUtf8) {
    for (const char* good : {"", "plain", "h\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    for (const char* bad : {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "a\x80"})
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    EXPECT_TRUE(is_valid_utf8(valid_utf8("\xC0\xAF\xED\xA0\x80")));
}

TEST(Text, EscapesHtml) {
    EXPECT_EQ(html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
    EXPECT_EQ(html_escape("plain"), "plain");
    // XML (the PDF markup) differs in the apostrophe alone: HTML 4 had no &apos;.
    EXPECT_EQ(xml_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &apos;Jerry&apos;&lt;/a&gt;");
}

TEST(Text, PercentEncodesEverythingButUnreservedBytes) {
    EXPECT_EQ(percent_encode("^VIX"), "%5EVIX");
    EXPECT_EQ(percent_encode("GBPUSD=X"), "GBPUSD%3DX");
    EXPECT_EQ(percent_encode("BRK-B.L_~"), "BRK-B.L_~");
    EXPECT_EQ(percent_encode("a/b?c#d e&\xC3\xA9"), "a%2Fb%3Fc%23d%20e%26%C3%A9");
}

TEST(Text, JsonInsideScriptCannotCloseTheElement) {
    Json v = {{"note", "</script><script>alert(1)</script> & \xE2\x80\xA8 \xE2\x80\xA9"}, {"n", 1.5}};
    std::string out = json_for_script(v);
    EXPECT_EQ(out.find('<'), std::string::npos);
    EXPECT_EQ(out.find('>'), std::string::npos);
    EXPECT_EQ(out.find('&'), std::string::npos);
    EXPECT_EQ(out.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_NE(out.find("\\u2028"), std::string::npos);
    // Still JSON, and still the same value.
    EXPECT_EQ(Json::parse(out), v);
    // Bytes that are not UTF-8 are replaced rather than failing the page.
    EXPECT_NO_THROW(json_for_script(Json{{"bad", std::string("\xFF\xFE")}}));
}

TEST(Text, ReplacesEveryInvalidUtf8Sequence) {
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xC0\x80", R + R},                  // overlong NUL
        {"\xED\xA0\x80", R + R + R},         // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // past U+10FFFF
        {"ab\xE2\x82", "ab" + R + R},         // cut off at the end
        {"\x80x\xFF", R + "x" + R},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace brelvik
