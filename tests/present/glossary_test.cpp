#include "present/glossary.hpp"

#include <gtest/gtest.h>

#include "fixtures/process.hpp"
#include "present/webshell.hpp"

namespace brelvik::glossary {
namespace {

TEST(Glossary, CommandCountsTheTermsAndEveryRelatedTermHasItsOwnEntry) {
    auto run = testing::run_brelvik({"glossary"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "95 terms\n");

    // The list the command prints from: a related term without an entry is named once.
    std::vector<Term> table = {{"spread", "d", "a", {"basis point", "credit spread"}},
                               {"basis point", "d", "a", {"spread", "credit spread"}}};
    EXPECT_EQ(unlisted_related(table), std::vector<std::string>{"credit spread"});

    Json p = payload();
    EXPECT_EQ(p.begin().key(), "median");
    for (const auto& [term, entry] : p.items()) {
        EXPECT_FALSE(entry["d"].get<std::string>().empty()) << term;
        EXPECT_FALSE(entry["a"].get<std::string>().empty()) << term;
    }
}

// Definitions are outside text to the script element that carries them: nothing in them may
// close the element or end the statement.
TEST(Glossary, EmbeddedTermsCannotCloseTheScriptElement) {
    Json terms = {{"a</script><script>alert(1)</script>", {{"d", "line\u2028break\u2029 & <b>"}, {"a", ""}, {"r", Json::array()}}}};
    std::string element = webshell::glossary_element(terms);
    const std::string open = "<script>window.BRELVIK_GLOSSARY=";
    ASSERT_EQ(element.rfind(open, 0), 0u);
    ASSERT_TRUE(element.ends_with(";</script>"));
    std::string json = element.substr(open.size(), element.size() - open.size() - 10);
    for (const char* raw : {"<", ">", "&", "\u2028", "\u2029"}) EXPECT_EQ(json.find(raw), std::string::npos) << raw;
    EXPECT_EQ(Json::parse(json), terms);
}

}  // namespace
}  // namespace brelvik::glossary
