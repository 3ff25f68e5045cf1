#include "pages/imports.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "account/accounts.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "frame/upload.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/workbooks.hpp"

namespace brelvik::imports {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A broker export no built-in reader knows: its headings are proposed as a mapping.
const char* const TRADES_CSV =
    "Date,Code,Type,Quantity,Unit Price,Brokerage\n"
    "03/07/2023,CBA,Buy,10,100.50,9.95\n"
    "04/08/2023,BHP,Buy,20,45.00,9.95\n"
    "05/09/2024,CBA,Sell,5,110.00,9.95\n";

Json mapping_body(const std::string& temp, const std::string& account = "", const std::string& file = "") {
    return Json{{"temp", temp},
                {"file", file},
                {"profile", ""},
                {"currency", "AUD"},
                {"account", account},
                {"dayfirst", true},
                {"price_divisor", 1},
                {"sell_is_negative", false},
                {"columns",
                 {{"date", "Date"}, {"symbol", "Code"}, {"side", "Type"}, {"quantity", "Quantity"}, {"price", "Unit Price"},
                  {"fee", "Brokerage"}}}};
}

// Counts the builds of each page, so a test can see how many rebuild rounds ran.
struct Counting {
    std::atomic<int> portfolio{0};
    serve::Builder builder() {
        return [this](serve::PageCache&) {
            ++portfolio;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            return serve::Built{Json::object(), [](const Json&) { return std::string("p"); }};
        };
    }
};

class Imports : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder());
        workspace::DEFAULT().ensure();
    }
    void TearDown() override { fs::remove_all(folder()); }

    static fs::path folder() { return workspace::DEFAULT().user_root; }
    static std::set<std::string> listing() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
        return names;
    }
    // A pending upload as the upload step leaves it while its proposal waits.
    static std::string pending(const std::string& name, const std::string& content = TRADES_CSV) {
        write_file_atomic(folder() / (".incoming-" + name), content);
        return ".incoming-" + name;
    }
    Json post(const std::string& route, const Json& body) {
        auto r = server.post_json(route, body.dump());
        return r ? Json::parse(r->body) : Json{{"status", "no answer"}};
    }
    httplib::Result upload(const std::string& name, const std::string& content, const std::string& platform = "") {
        httplib::MultipartFormDataItems items = {{"file", content, name, "application/octet-stream"}};
        if (!platform.empty()) items.push_back({"platform", platform, "", ""});
        return server.client->Post("/api/upload", server.own_page(), items);
    }

    Counting counting;
    testing::RunningServer server{serve::Registry{{"portfolio", counting.builder()}}, {routes()}};
};

TEST_F(Imports, AnUnrecognisedCsvIsProposedThenImportedUnderItsName) {
    auto r = upload("trades.csv", TRADES_CSV);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json proposal = Json::parse(r->body);
    EXPECT_TRUE(proposal["needs_mapping"].get<bool>());
    EXPECT_EQ(proposal["temp"], ".incoming-trades.csv");
    EXPECT_EQ(proposal["rows"], 3);
    EXPECT_EQ(proposal["currencies"][0], "AUD");
    EXPECT_TRUE(fs::exists(folder() / ".incoming-trades.csv"));
    Json proposed = Json::object();
    for (const Json& f : proposal["fields"]) proposed[f["key"].get<std::string>()] = f["column"];
    EXPECT_EQ(proposed["date"], "Date");
    EXPECT_EQ(proposed["symbol"], "Code");

    Json done = post("/api/import/confirm", mapping_body(".incoming-trades.csv", "Broker A", "trades.csv"));
    ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
    EXPECT_EQ(done["imported"], 3);
    EXPECT_EQ(done["rows"], 3);
    EXPECT_EQ(done["positions"], 2);
    EXPECT_THAT(done["accounts"], ElementsAre("Broker A"));
    EXPECT_EQ(done["replaced"], "");
    EXPECT_EQ(listing(), (std::set<std::string>{"accounts.json", "accounts.json.lock", "trades.csv"}));
    ASSERT_TRUE(server.server->rebuild().wait_idle(10));
    EXPECT_EQ(counting.portfolio, 1);
}

TEST_F(Imports, APreviewSaysWhatTheSettingsWouldImportAndKeepsNothing) {
    std::string temp = pending("trades.csv");
    Json body = mapping_body(temp);
    Json seen = post("/api/import/preview", body);
    ASSERT_TRUE(seen["ok"].get<bool>()) << seen.dump();
    EXPECT_EQ(seen["preview"]["imported"], 3);
    EXPECT_EQ(seen["preview"]["example"], "BUY 10 CBA at 100.50 on 2023-07-03");
    EXPECT_EQ(seen["decimal"], "point");
    EXPECT_TRUE(seen["derived"].empty());

    // Without a price column the price is worked out from the total, and the screen is told how;
    // read with a decimal comma, the same cells say something else.
    body["columns"].erase("price");
    body["columns"]["total"] = "Unit Price";
    body["decimal"] = "comma";
    seen = post("/api/import/preview", body);
    EXPECT_EQ(seen["derived"]["price"],
              "Worked out: Unit Price less Brokerage on a purchase (plus it on a sale), divided by Quantity.");
    EXPECT_EQ(seen["preview"]["example"], "BUY 10 CBA at 905.50 on 2023-07-03");
    EXPECT_TRUE(seen["missing"].empty());

    body["decimal"] = "dot";
    seen = post("/api/import/preview", body);
    EXPECT_EQ(seen["error"], "Numbers are written with a decimal point or a decimal comma.");
    EXPECT_EQ(listing(), (std::set<std::string>{temp}));
}

TEST_F(Imports, RefusedUploadsSayWhyAndLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::string content;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"notes.pdf", "%PDF-1.4",
         "notes.pdf is not a file Brelvik reads. Upload a spreadsheet: .xlsx, .xls, .xlsm, .csv, .tsv or .txt."},
        {"fx_aud_usd.csv", TRADES_CSV, "fx_aud_usd.csv cannot be taken under that name"},
        {"previous-old.csv", TRADES_CSV, "previous-old.csv cannot be taken under that name"},
        {"empty.csv", "", "empty.csv"},
        {"", "a,b\n1,2\n", "No file was sent."},
    };
    for (const Case& c : cases) {
        auto r = upload(c.name, c.content);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, 400) << c.name << ": " << r->body;
        EXPECT_THAT(Json::parse(r->body)["error"].get<std::string>(), HasSubstr(c.error)) << c.name;
        EXPECT_TRUE(listing().empty()) << c.name;
    }
}

// Sends `bytes` on a fresh connection and reads the answer until the server closes it.
std::string raw_exchange(int port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return "not sent";
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<std::size_t>(n));
        if (answer.find("}") != std::string::npos) break;
    }
    ::close(fd);
    return answer;
}

// Sends the head of a 50 MB upload and the first bytes of its file, then reads the answer: the
// server answers on the declared size without waiting for the rest.
std::string declared_upload(int port, std::uint64_t length, const std::string& origin, const std::string& tail = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
    std::string start = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.csv\"\r\n\r\nDate,Code\r\n";
    std::string head = fmt::format(
        "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nContent-Type: multipart/form-data; "
        "boundary=b\r\nContent-Length: {}\r\n\r\n",
        port, origin, length);
    std::string sent = head + start + tail;
    if (::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) < 0) return "not sent";
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
        answer.append(buf, static_cast<std::size_t>(n));
        if (answer.find("}") != std::string::npos) break;
    }
    ::close(fd);
    return answer;
}

TEST_F(Imports, AnUploadPastTheLimitIsRefusedInWordsWhileItStreams) {
    std::string answer = declared_upload(server.port(), 50ull * 1048576 + 200, server.origin());
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 400"));
    EXPECT_THAT(answer, HasSubstr(R"({"ok":false,"error":"This file is 50 MB, larger than the 40 MB limit."})"));
    EXPECT_TRUE(listing().empty());
}

// Each refusal says what happened to this upload, not a neighbouring case's words.
TEST_F(Imports, RefusalsSayWhatHappened) {
    std::string fields;
    for (std::size_t i = 0; i <= ::brelvik::upload::MAX_FIELDS; ++i)
        fields += fmt::format("--b\r\nContent-Disposition: form-data; name=\"f{}\"\r\n\r\nx\r\n", i);
    std::string file_part = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"trades.csv\"\r\n\r\n" +
                            std::string(TRADES_CSV) + "\r\n--b--\r\n";
    struct Case {
        std::uint64_t declared;  // 0: the body's own length
        std::string body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {41ull * 1048576, "", "This file is 41 MB, larger than the 40 MB limit."},
        // Just past what the route takes: whole megabytes would say the limit itself.
        {::brelvik::upload::body_limit(MAX_UPLOAD) + 1, "", "This file is 40.1 MB, larger than the 40 MB limit."},
        {0, fields + file_part,
         "The form carried more than 32 fields; an upload sends the file and a few choices. Nothing was changed. "
         "Please choose the file again."},
    };
    for (const Case& c : cases) {
        std::string head = fmt::format(
            "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nContent-Type: multipart/form-data; "
            "boundary=b\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
            server.port(), server.origin(), c.declared ? c.declared : c.body.size());
        std::string answer = raw_exchange(server.port(), head + c.body);
        EXPECT_THAT(answer, StartsWith("HTTP/1.1 400")) << c.error;
        EXPECT_THAT(answer, HasSubstr(Json{{"ok", false}, {"error", c.error}}.dump())) << answer;
        EXPECT_TRUE(listing().empty()) << c.error;
    }

    // A browser on Windows may send the whole path, its backslashes unescaped: the name is its last part.
    auto r = upload("C:\\Users\\me\\statement.csv", TRADES_CSV);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(Json::parse(r->body)["file"], "statement.csv");
    EXPECT_EQ(listing(), (std::set<std::string>{".incoming-statement.csv"}));
}

// A file with eToro's signature whose activity sheet will not inflate is a broken statement:
// refused in the reader's words, never offered as a table of its closed positions.
TEST_F(Imports, ADamagedStatementIsRefusedNotMapped) {
    fs::path book = folder().parent_path() / "damaged-etoro.xlsx";
    testing::write_etoro(book, testing::sample_statement());
    std::string bytes = read_file(book);
    // The sheet's part: workbook.xml lists the sheets in the order of their parts' numbers.
    std::string workbook;
    for (const auto& [name, content] : testing::read_package(book))
        if (name == "xl/workbook.xml") workbook = content;
    fs::remove(book);
    auto named = workbook.find("name=\"Account Activity\"");
    ASSERT_NE(named, std::string::npos);
    std::size_t index = 0;
    for (std::size_t at = workbook.find("<sheet "); at != std::string::npos && at < named; at = workbook.find("<sheet ", at + 1))
        ++index;
    std::string part = fmt::format("xl/worksheets/sheet{}.xml", index);
    // Its local header, then its deflate stream: a first block of the reserved type cannot inflate.
    std::size_t header = bytes.find("PK\x03\x04");
    for (; header != std::string::npos; header = bytes.find("PK\x03\x04", header + 4)) {
        auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8; };
        std::size_t name_length = u16(header + 26), extra = u16(header + 28);
        if (bytes.compare(header + 30, name_length, part) != 0) continue;
        std::size_t data = header + 30 + name_length + extra;
        bytes.replace(data, 4, "\xff\xff\xff\xff");
        break;
    }
    ASSERT_NE(header, std::string::npos) << part;

    auto r = upload("statement.xlsx", bytes);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    std::string error = Json::parse(r->body)["error"].get<std::string>();
    EXPECT_THAT(error, StartsWith("statement.xlsx looks like a statement from eToro, but it cannot be read: its sheets "
                                  "are an eToro statement's, but a sheet could not be read ("));
    EXPECT_THAT(error, HasSubstr("Download the statement from eToro again"));
    EXPECT_FALSE(Json::parse(r->body).contains("needs_mapping"));
    EXPECT_TRUE(listing().empty());
}

// A proposal nobody confirmed waits a day; the next upload clears what has waited longer.
TEST_F(Imports, AnUploadClearsPendingUploadsThatExpired) {
    std::string old = pending("old.csv");
    fs::last_write_time(folder() / old, fs::file_time_type::clock::now() - std::chrono::hours(25));
    std::string recent = pending("recent.csv");
    auto r = upload("trades.csv", TRADES_CSV);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(listing(), (std::set<std::string>{recent, ".incoming-trades.csv"}));
}

// A form whose body ends before its closing boundary holds a partial file: it is refused, not
// read as a shorter statement.
TEST_F(Imports, AnUploadThatEndsEarlyChangesNothing) {
    std::string rows = "03/07/2023,CBA,Buy,10,100\r\n";
    std::string head_and_part = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.csv\"\r\n\r\nDate,Code\r\n";
    std::string answer = declared_upload(server.port(), head_and_part.size() + rows.size(), server.origin(), rows);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 400"));
    EXPECT_THAT(answer, HasSubstr("The upload did not arrive whole, so nothing was changed."));
    EXPECT_TRUE(listing().empty());
}

TEST_F(Imports, AnEtoroStatementReplacesTheAccountsAndKeepsTheOldFilesBeside) {
    write_file_atomic(folder() / "old.xlsx", "an older export");
    write_file_atomic(folder() / "previous-old.xlsx", "an even older one");
    fs::path book = fs::temp_directory_path() / "brelvik-upload-etoro.xlsx";
    testing::write_etoro(book, testing::sample_statement());
    std::string statement = read_file(book);
    fs::remove(book);

    // Without the US-dollar rates, and with the Reserve Bank out of reach (tests reach nothing
    // outside), the statement is kept all the same, since it reads soundly without them, and the
    // answer says it waits on the rates, what was tried and what to do.
    fs::path rates = workspace::DEFAULT().path("fx_aud_usd.csv");
    fs::remove(rates);
    auto waiting = upload("statement.xlsx", statement);
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->status, 200) << waiting->body;
    Json kept = Json::parse(waiting->body);
    EXPECT_THAT(kept["message"].get<std::string>(),
                StartsWith("Kept statement.xlsx, but it could not be read yet for want of exchange rates"));
    EXPECT_THAT(kept["rates_missing"].get<std::string>(),
                ::testing::AllOf(HasSubstr("tried to fetch them from the Reserve Bank of Australia, but"),
                                 HasSubstr("fx_aud_usd.csv")));
    // The copy already set aside is not overwritten: the newer one takes a numbered name.
    EXPECT_EQ(listing(), (std::set<std::string>{"statement.xlsx", "previous-old.xlsx", "previous-old-2.xlsx",
                                                "accounts.json.lock"}));
    EXPECT_EQ(read_file(folder() / "previous-old.xlsx"), "an even older one");

    write_file_atomic(rates, "date,rate\n2023-01-03,1.47\n");
    auto r = upload("statement.xlsx", statement);
    fs::remove(rates);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    Json answer = Json::parse(r->body);
    EXPECT_EQ(answer["broker"], "eToro");
    EXPECT_THAT(answer["message"].get<std::string>(), StartsWith("Read "));
    EXPECT_TRUE(answer["rebuilding"].get<bool>());
    EXPECT_FALSE(answer.contains("rates_missing"));
    EXPECT_EQ(listing(), (std::set<std::string>{"statement.xlsx", "previous-statement.xlsx", "previous-old.xlsx",
                                                "previous-old-2.xlsx", "accounts.json.lock"}));
}

TEST_F(Imports, ConfirmationsThatCannotBeImportedChangeNothing) {
    std::string temp = pending("trades.csv");
    write_file_atomic(folder() / "fx_aud_usd.csv", "date,rate\n");
    auto before = listing();
    Json no_date = mapping_body(temp);
    no_date["columns"].erase("date");
    Json no_sides = mapping_body(temp);
    no_sides["columns"]["side"] = "Brokerage";
    Json workspace_name = mapping_body(temp, "", "settings.json");
    Json hidden_name = mapping_body(temp, "", "fx_aud_usd.csv");
    Json bad_divisor = mapping_body(temp);
    bad_divisor["price_divisor"] = 7;
    Json no_rates = mapping_body(temp);
    no_rates["currency"] = "XYZ";
    struct Case {
        Json body;
        std::string error;
    };
    const std::vector<Case> cases = {
        {mapping_body(".incoming-gone.csv"), "That upload has expired. Please choose the file again."},
        {mapping_body("../" + temp), "That upload has expired. Please choose the file again."},
        {mapping_body(".incoming-../../etc/passwd.csv"), "That upload has expired. Please choose the file again."},
        {mapping_body("trades.csv"), "That upload has expired. Please choose the file again."},
        {no_date, "Still needs a column for Trade date"},
        {no_sides, "That mapping produced no transactions at all."},
        {workspace_name, "settings.json cannot be taken under that name"},
        {hidden_name, "fx_aud_usd.csv cannot be taken under that name"},
        {bad_divisor, "Prices are either in units (1) or in pence (100)."},
        {no_rates, "Brelvik has no exchange rates for XYZ"},
    };
    for (const Case& c : cases) {
        Json answer = post("/api/import/confirm", c.body);
        EXPECT_FALSE(answer.value("ok", true)) << c.body.dump();
        EXPECT_THAT(answer.value("error", ""), HasSubstr(c.error)) << c.body.dump();
        EXPECT_EQ(listing(), before) << c.error;
    }
}

TEST_F(Imports, AMappedImportSetsAsideOnlyUnclassifiedStatements) {
    write_file_atomic(folder() / "fx_aud_usd.csv", "date,rate\n2023-01-03,1.47\n");
    write_file_atomic(folder() / "summary.json", "{}");
    write_file_atomic(folder() / "broker.csv", "an older export");
    write_file_atomic(folder() / "previous-broker.csv", "an even older one");
    std::string temp = pending("trades.csv");
    Json done = post("/api/import/confirm", mapping_body(temp, "Broker A"));
    ASSERT_TRUE(done["ok"].get<bool>()) << done.dump();
    EXPECT_EQ(listing(), (std::set<std::string>{"accounts.json", "accounts.json.lock", "fx_aud_usd.csv", "summary.json",
                                                "trades.csv", "previous-broker.csv", "previous-broker-2.csv"}));
}

TEST_F(Imports, ANewAccountNameIsReadAlongsideAndTheSameNameReplaces) {
    Json first = post("/api/import/confirm", mapping_body(pending("a.csv"), "Broker A"));
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    Json second = post("/api/import/confirm", mapping_body(pending("b.csv"), "Broker B"));
    ASSERT_TRUE(second["ok"].get<bool>()) << second.dump();
    EXPECT_THAT(second["accounts"], ElementsAre("Broker A", "Broker B"));
    EXPECT_EQ(second["replaced"], "");

    // Another file under a name already read: that account is replaced, the other stays.
    Json again = post("/api/import/confirm", mapping_body(pending("b2.csv"), "Broker B"));
    ASSERT_TRUE(again["ok"].get<bool>()) << again.dump();
    EXPECT_THAT(again["accounts"], ElementsAre("Broker A", "Broker B"));
    EXPECT_EQ(again["replaced"], "Broker B");

    // A file of the same name as another account's keeps that account's file as it was.
    Json clash = post("/api/import/confirm", mapping_body(pending("a.csv", "Date,Code,Type,Quantity,Unit Price,Brokerage\n"
                                                                           "01/02/2024,NAB,Buy,1,30,0\n"),
                                                          "Broker C"));
    ASSERT_TRUE(clash["ok"].get<bool>()) << clash.dump();
    EXPECT_THAT(read_file(folder() / "a.csv"), HasSubstr("CBA"));
    auto entries = accounts::read();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries.back().file, "a-2.csv");
}

TEST_F(Imports, TwoQuickImportsRunOneWorkerForTwoRounds) {
    ASSERT_TRUE(post("/api/import/confirm", mapping_body(pending("a.csv"), "A"))["ok"].get<bool>());
    ASSERT_TRUE(post("/api/import/confirm", mapping_body(pending("b.csv"), "B"))["ok"].get<bool>());
    auto status = Json::parse(server.client->Get("/api/rebuild/status")->body);
    EXPECT_TRUE(status["running"].get<bool>());
    EXPECT_THAT(status["order"], ElementsAre("portfolio"));
    ASSERT_TRUE(server.server->rebuild().wait_idle(10));
    status = Json::parse(server.client->Get("/api/rebuild/status")->body);
    EXPECT_FALSE(status["running"].get<bool>());
    EXPECT_THAT(status["done"], ElementsAre("portfolio"));
    EXPECT_EQ(counting.portfolio, 2);
}

TEST_F(Imports, ReproposalNamesThePlatformOrRefuses) {
    std::string temp = pending("trades.csv");
    Json unknown = post("/api/import/reprofile", Json{{"temp", temp}, {"profile", "no-such-platform"}});
    EXPECT_EQ(unknown["error"], "Unknown platform.");
    Json expired = post("/api/import/reprofile", Json{{"temp", ".incoming-gone.csv"}, {"profile", ""}});
    EXPECT_EQ(expired["error"], "That upload has expired. Please choose the file again.");
    Json plain = post("/api/import/reprofile", Json{{"temp", temp}, {"profile", ""}});
    ASSERT_TRUE(plain["ok"].get<bool>()) << plain.dump();
    EXPECT_FALSE(plain["declared"].get<bool>());
    EXPECT_EQ(plain["columns"]["date"], "Date");
}

TEST_F(Imports, WritesFromAnotherSiteOrNotInJsonAreRefused) {
    std::string temp = pending("trades.csv");
    auto before = listing();
    httplib::Headers cross = {{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"}};
    for (const char* route : {"/api/import/confirm", "/api/import/reprofile"}) {
        auto r = server.client->Post(route, cross, mapping_body(temp).dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << route;
        auto form = server.client->Post(route, server.own_page(), mapping_body(temp).dump(), "text/plain");
        ASSERT_TRUE(form);
        EXPECT_EQ(form->status, 400) << route;
    }
    auto r = server.client->Post("/api/upload", cross,
                                 httplib::MultipartFormDataItems{{"file", TRADES_CSV, "x.csv", "text/csv"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(listing(), before);
}

}  // namespace
}  // namespace brelvik::imports
