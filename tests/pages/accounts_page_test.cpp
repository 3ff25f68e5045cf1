#include "pages/accounts_page.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/accounts.hpp"
#include "account/tabular.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"

namespace brelvik::accounts_page {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The part of the page from one section's opening tag to the next section's.
std::string section(const std::string& page, const std::string& id) {
    auto from = page.find("<section id=\"" + id + "\"");
    if (from == std::string::npos) return "";
    auto to = page.find("<section id=", from + 1);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

class AccountsPage : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("brelvik-accounts-page-" + std::to_string(::getpid()));
        fs::remove_all(root);
        ws = Workspace(root / "data", root / "shared");
        ws.ensure();
    }
    void TearDown() override { fs::remove_all(root); }

    // A CommSec-style export registered under `name`.
    void import(const std::string& name, const std::string& file, const std::string& csv, long long rows) {
        write_file_atomic(ws.user_root / file, csv);
        tabular::Mapping mapping = tabular::propose(tabular::PROFILE_BY_KEY("commsec")->sample_table());
        accounts::save(file, mapping, "commsec", "AUD", "commsec", rows, 0, name, ws);
    }

    fs::path root;
    Workspace ws{"", ""};
};

TEST_F(AccountsPage, AnEmptyDataFolderIsDescribedInEverySectionWithoutAnErrorPage) {
    std::string page = render(gather(ws));
    std::vector<std::size_t> order;
    for (const char* id : {"a-current", "a-upload", "a-howread", "a-corp", "a-supported"}) {
        order.push_back(page.find(std::string("<section id=\"") + id + "\""));
        ASSERT_NE(order.back(), std::string::npos) << id;
        EXPECT_THAT(page, HasSubstr(std::string("href=\"#") + id + "\"")) << id;  // in the section strip
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_THAT(section(page, "a-current"), HasSubstr("No statement found. Put a broker export in the data folder and rebuild."));
    EXPECT_THAT(section(page, "a-howread"), HasSubstr("Nothing is loaded, so there is nothing to describe yet."));
    EXPECT_THAT(section(page, "a-corp"), HasSubstr("Nothing to record against yet. Upload a statement first."));
    EXPECT_THAT(section(page, "a-corp"), Not(HasSubstr("ca-form")));
    EXPECT_THAT(section(page, "a-current"), Not(HasSubstr("Accounts being read together")));
    // "Your data" is drawn by the page script from /api/data; the page carries its two actions.
    std::string yours = section(page, "a-yours");
    EXPECT_THAT(yours, HasSubstr("<div id=\"ownedfiles\">Loading"));
    EXPECT_THAT(yours, HasSubstr("data-download=\"data\""));
    EXPECT_THAT(yours, HasSubstr("id=\"wipeall\">Delete everything</button>"));
    // The known platforms are listed under their regions, and offered above the drop zone.
    EXPECT_THAT(section(page, "a-supported"), HasSubstr("<tr class=\"grp\"><td colspan=\"3\">United Kingdom</td></tr>"));
    EXPECT_THAT(section(page, "a-upload"), HasSubstr("<option value=\"commsec\">CommSec</option>"));
}

TEST_F(AccountsPage, TwoAccountsAreListedTogetherWithWhatCombiningThemFound) {
    accounts::Entry gone;
    gone.name = "Old <b>broker</b>";
    gone.file = "gone.csv";
    accounts::add(gone, ws);
    import("CommSec", "commsec.csv",
           "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n"
           "10/01/2024,B,VAS,100,90,0,9000\n01/02/2024,B,CBA,50,100,0,5000\n",
           2);
    import("Stake", "stake.csv",
           "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n05/03/2024,B,VAS,60,95,0,5700\n", 1);

    std::string page = render(gather(ws));
    std::string current = section(page, "a-current");
    EXPECT_THAT(current, HasSubstr("Accounts being read together"));
    EXPECT_THAT(current, HasSubstr("<td class=\"sym\">CommSec</td><td>CommSec</td><td>AUD</td><td>2</td>"));
    EXPECT_THAT(current, HasSubstr("gone.csv \xE2\x80\x94 file missing"));
    EXPECT_THAT(current, HasSubstr("Old &lt;b&gt;broker&lt;/b&gt;: left out"));
    EXPECT_THAT(current, HasSubstr("<b>1 holding is in more than one account:</b> VAS (CommSec and Stake)."));
    EXPECT_THAT(current, HasSubstr("a table, with the columns you confirmed"));
    EXPECT_THAT(current, Not(HasSubstr("duplicate")));

    // How it was read describes the most recent import, with the columns confirmed for it.
    std::string how = section(page, "a-howread");
    EXPECT_THAT(how, HasSubstr("stake.csv was read as a table, using the columns you confirmed. 1 row in AUD."));
    EXPECT_THAT(how, HasSubstr("<tr><td>Trade date</td><td>Date</td></tr>"));

    // The holdings of the combined account are offered, sorted, to record a split against.
    EXPECT_THAT(section(page, "a-corp"),
                HasSubstr("<option value=\"\">Choose\xE2\x80\xA6</option><option>CBA</option><option>VAS</option></select>"));
}

TEST(AccountsPageRender, EachTransferOffersBothAnswersAndShowsTheOneGiven) {
    Json two = Json::array({{{"name", "CommSec"}, {"currency", "AUD"}}, {{"name", "Stake"}, {"currency", "AUD"}}});
    auto leg = [](const char* symbol) {
        return Json{{"symbol", symbol}, {"quantity", 100.0},        {"out_of", "CommSec"},
                    {"out_on", "2024-05-01"}, {"into", "Stake"}, {"in_on", "2024-05-03"}};
    };
    Json combined = {{"transfers", Json::array({leg("VAS"), leg("CBA")})}};
    Json answers = Json::array({{{"symbol", "CBA"}, {"out_on", "2024-05-01"}, {"out_of", "CommSec"},
                                 {"quantity", 100.0000001}, {"answer", "disposal"}}});
    std::string page = section(render(Json{{"accounts", two}, {"combined", combined}, {"transfer_answers", answers}}),
                               "a-current");
    auto row = [&](const char* symbol) {
        auto at = page.find(std::string("<tr data-symbol=\"") + symbol + "\"");
        return at == std::string::npos ? std::string() : page.substr(at, page.find("</tr>", at) - at);
    };
    std::string vas = row("VAS"), cba = row("CBA");
    EXPECT_THAT(vas, HasSubstr("data-out-on=\"2024-05-01\" data-out-of=\"CommSec\" data-quantity=\"100.0\""));
    EXPECT_THAT(vas, HasSubstr("<td>CommSec, 01 May 2024</td><td>Stake, 03 May 2024</td>"));
    EXPECT_THAT(vas, HasSubstr("Not answered: treated as moved."));
    EXPECT_THAT(vas, HasSubstr("data-answer=\"moved\" aria-pressed=\"false\">moved between my accounts</button>"));
    EXPECT_THAT(vas, Not(HasSubstr("forget my answer")));
    EXPECT_THAT(cba, HasSubstr("You said it was a disposal."));
    EXPECT_THAT(cba, HasSubstr("data-answer=\"disposal\" aria-pressed=\"true\">it was a disposal</button>"));
    EXPECT_THAT(cba, HasSubstr("forget my answer"));
}

TEST(AccountsPageRender, WhatCombiningFoundAndWhyAccountsWereNotCombined) {
    Json two = Json::array({{{"name", "CommSec"}, {"currency", "AUD"}, {"file", "a.csv"}, {"present", true}},
                            {{"name", "IBKR"}, {"currency", "USD"}, {"file", "b.csv"}, {"present", true}}});
    Json combined = {{"duplicate_txns", 2},
                     {"duplicate_cash", 1},
                     {"transfers", Json::array({{{"symbol", "VAS"}, {"quantity", 100.0}, {"out_of", "CommSec"},
                                                 {"out_on", "2024-05-01"}, {"into", "Stake"}, {"in_on", "2024-05-03"}}})}};
    struct Case {
        const char* what;
        Json accounts;
        Json combined;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"combined", two, combined,
         {"<b>3 duplicate rows were dropped.</b>", "These look like the same holding moving between your accounts",
          "<li>100.0000 VAS left CommSec on 2024-05-01 and 100.0000 arrived at Stake on 2024-05-03</li>"},
         {"different currencies"}},
        {"currencies differ", two, nullptr,
         {"These accounts are in different currencies", "The pages show the first one, CommSec, on its own."},
         {"duplicate"}},
        {"one account", Json::array({two[0]}), nullptr, {}, {"Accounts being read together", "different currencies"}},
    };
    for (const Case& c : cases) {
        std::string page = section(render(Json{{"accounts", c.accounts}, {"combined", c.combined}}), "a-current");
        for (const auto& s : c.shown) EXPECT_THAT(page, HasSubstr(s)) << c.what;
        for (const auto& s : c.absent) EXPECT_THAT(page, Not(HasSubstr(s))) << c.what;
    }
}

TEST(AccountsPageRender, SplitsSectionFollowsWhatIsLoadedAndRecorded) {
    Json rows = Json::array({{{"symbol", "VAS"}, {"when_on", "2023-09-15"}, {"wording", "2 for 1"}, {"ratio", 2.0}},
                             {{"symbol", "ABC"}, {"when_on", "2024-01-02"}, {"wording", "1 for 50"}, {"ratio", 0.02}}});
    struct Case {
        const char* what;
        Json splits;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"nothing loads", {{"loaded", false}, {"rows", rows}},
         {"Nothing to record against yet. Upload a statement first."}, {"ca-form", "data-remove"}},
        {"loaded, nothing recorded, no holdings",
         {{"loaded", true}, {"rows", Json::array()}, {"symbols", Json::array()}},
         {"Nothing recorded. If your holdings look right, there is nothing to do here.",
          "<input id=\"ca-symbol\" name=\"symbol\" maxlength=\"24\" placeholder=\"CBA\"", "id=\"ca-msg\"",
          "placeholder=\"2023-09-15\"", "placeholder=\"2 for 1\"", "Record it"},
         {"<select id=\"ca-symbol\"", "Something is holding a negative number of units"}},
        {"recorded, with a negative holding",
         {{"loaded", true}, {"rows", rows}, {"symbols", {"ABC", "VAS"}},
          {"problems", {"negative holdings after replay: ABC - usually a missing corporate action"}}},
         {"<td class=\"sym\">VAS</td><td>15 Sep 2023</td><td>2 for 1</td><td>\xC3\x97" "2.0</td>",
          "data-remove=\"VAS|2023-09-15\">Remove</button>", "<td>1 for 50</td><td>\xC3\x97" "0.02</td>",
          "Something is holding a negative number of units", "negative holdings after replay: ABC",
          "<select id=\"ca-symbol\" name=\"symbol\"><option value=\"\">Choose\xE2\x80\xA6</option><option>ABC</option>"},
         {"Nothing recorded"}},
        {"the recorded splits cannot be read",
         {{"loaded", true}, {"rows", {{"error", "The recorded splits could not be read (DatabaseError: locked)."}}}},
         {"The recorded splits could not be read (DatabaseError: locked).", "ca-form"}, {"Nothing recorded"}},
    };
    for (const Case& c : cases) {
        std::string page = section(render(Json{{"splits", c.splits}}), "a-corp");
        for (const auto& s : c.shown) EXPECT_THAT(page, HasSubstr(s)) << c.what;
        for (const auto& s : c.absent) EXPECT_THAT(page, Not(HasSubstr(s))) << c.what;
    }
}

TEST(AccountsPageRender, TextFromFilesAndTheRegisterNeverBecomesMarkup) {
    const std::string evil = "<img src=x onerror=alert(1)>\"'&";
    const std::string escaped = "&lt;img src=x onerror=alert(1)&gt;&quot;&#x27;&amp;";
    Json account = {{"name", evil}, {"broker", evil}, {"currency", evil}, {"file", evil}, {"present", false}};
    Json data = {
        {"files", Json::array({{{"file", evil}, {"reader", evil}, {"bytes", 1500000}, {"modified", evil}}})},
        {"accounts", Json::array({account, account})},
        {"combined", {{"shared_symbols", Json::array({{{"symbol", evil}, {"accounts", {evil, evil}}}})},
                      {"transfers", Json::array({{{"symbol", evil}, {"out_of", evil}, {"into", evil}}})}}},
        {"howread", {{"kind", "mapped"}, {"file", evil}, {"currency", evil}, {"rows", 3}, {"skipped", 1},
                     {"fields", Json::array({{{"label", evil}, {"column", evil}}})}}},
        {"platforms", Json::array({{{"region", evil},
                                    {"options", Json::array({{{"key", evil}, {"name", evil}, {"note", evil},
                                                              {"source", "https://x/\"><script>"}}})}}})},
        {"splits", {{"loaded", true}, {"left_out", {evil}}, {"problems", {evil}}, {"symbols", {evil}},
                    {"rows", Json::array({{{"symbol", evil}, {"when_on", evil}, {"wording", evil}, {"ratio", 2.0}}})}}},
    };
    std::string page = render(data);
    EXPECT_THAT(page, Not(HasSubstr("<img")));
    EXPECT_THAT(page, Not(HasSubstr("\"><script>")));
    // Every part drew the text, escaped.
    for (const char* id : {"a-current", "a-upload", "a-howread", "a-corp", "a-supported"})
        EXPECT_THAT(section(page, id), HasSubstr(escaped)) << id;
    EXPECT_THAT(page, HasSubstr("1.5 MB"));
    EXPECT_THAT(page, HasSubstr("1 row could not be read and was left out."));
}

TEST(AccountsPageRoute, AnswersBothAddressesOnEveryRequest) {
    testing::RunningServer server(serve::Registry{}, {routes()});
    for (const char* path : {"/accounts", "/accounts.html"}) {
        auto res = server.client->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_THAT(res->body, HasSubstr("<h1>Accounts</h1>")) << path;
        EXPECT_THAT(res->body, HasSubstr("id=\"drop\"")) << path;
    }
}

}  // namespace
}  // namespace brelvik::accounts_page
