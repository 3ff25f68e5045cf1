/*
 * Tests for the desktop launcher: choosing a port, recognising its own running instance by a token
 * file only the owner can read, the ready sequence that drives the loading screen, launching
 * through an injected window host, and the real executable falling back to the browser without a
 * display. FakeWindow records every script, load and message, and status_of turns each status
 * script back into its text, so tests compare whole sequences of what the window was shown.
 * Stranger runs any scripted httplib server on its own thread to stand in for another program on a
 * port. Console output is captured through ConsoleRedirect where a test checks what was logged.
 */
#include "frame/desktop.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/console.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "frame/splash.hpp"

// The spawn test copies this process's environment, minus the keys it replaces.
extern char** environ;

namespace brelvik::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A registry holding only the overview builder, enough for RunningServer to render a page.
serve::Registry overview_only() {
    return serve::Registry(std::map<std::string, serve::Builder>{
        {"overview", [](serve::PageCache&) {
             return serve::Built{Json{{"v", "overview"}}, [](const Json&) { return std::string("<p>overview</p>"); }};
         }}});
}

// Some other program on a port: it answers whatever the test scripts, on its own thread.
class Stranger {
public:
    // Handlers are registered before binding; bind_to_any_port picks a free loopback port; polling
    // up to 2000 times at 1 ms keeps callers from connecting before the server listens, then goes
    // on anyway.
    explicit Stranger(std::function<void(httplib::Server&)> script) {
        script(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        for (int i = 0; i < 2000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Stranger() {
        // stop must come before join, since listen_after_bind blocks until the server is stopped.
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// The status words a window was given, decoded from the scripts it ran.
std::string status_of(const std::string& script) {
    static const std::regex form(R"(textContent=(".*");\}\)\(\);$)");
    std::smatch m;
    // Any other script becomes a marker holding the script itself, so a mismatch shows what was
    // actually run.
    if (!std::regex_search(script, m, form)) return "<not a status script: " + script + ">";
    return Json::parse(m[1].str()).get<std::string>();
}

class FakeWindow : public Window {
public:
    // Each override reports success, so ready never sees a failed window call.
    bool eval(const std::string& script) override {
        statuses.push_back(status_of(script));
        return true;
    }
    bool load(const std::string& url) override {
        loaded.push_back(url);
        return true;
    }
    bool message(const std::string& text) override {
        messages.push_back(text);
        return true;
    }
    std::vector<std::string> statuses, loaded, messages;
};

Timing quick() { return Timing{2, 2, 0.3, 0.5}; }

TEST(DesktopPorts, NothingListeningTakesThePreferredPortAndStartsOurServer) {
    // Zero would mean no free port could be found.
    int port = free_port();
    ASSERT_NE(port, 0);
    EXPECT_FALSE(busy(port));
    // Nothing listens on the port, so it is kept and mine says our own server is to be started
    // there.
    PortChoice choice = choose_port(port);
    EXPECT_EQ(choice.port, port);
    EXPECT_TRUE(choice.mine);
}

TEST(DesktopPorts, OurOwnInstanceIsAttachedToByItsToken) {
    testing::RunningServer ours(overview_only());
    std::stringstream log;
    PortChoice choice;
    {
        // Console output goes to log only inside this block; choice is declared outside so it
        // outlives the capture.
        ConsoleRedirect capture(log.rdbuf());
        choice = choose_port(ours.port());
    }
    EXPECT_EQ(choice.port, ours.port());
    EXPECT_FALSE(choice.mine);
    EXPECT_THAT(log.str(), HasSubstr(fmt::format("port {} already serving Brelvik; attaching to it", ours.port())));
    // The token is the owner's alone.
    struct stat st {};
    // The instance token file must be readable and writable by its owner alone.
    ASSERT_EQ(::stat(workspace::DEFAULT().path(serve::INSTANCE_FILE).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DesktopPorts, AnythingThatCannotShowOurTokenIsAStranger) {
    testing::RunningServer ours(overview_only());
    // Checked first, so a stranger failing below is down to the stranger, not to a broken token.
    ASSERT_TRUE(is_ours(ours.port()));
    struct Case {
        std::string what;
        std::function<void(httplib::Server&)> script;
    } cases[] = {
        // A page titled with our name is what the launcher once trusted; it proves nothing.
        {"a page with our title", [](httplib::Server& s) {
             s.Get("/", [](const httplib::Request&, httplib::Response& r) {
                 r.set_content("<title>Brelvik</title>", "text/html");
             });
         }},
        {"a health answer with another token", [](httplib::Server& s) {
             s.Get("/api/health", [](const httplib::Request&, httplib::Response& r) {
                 r.set_content(R"({"ok": true, "brand": "Brelvik", "instance": "0123"})", "application/json");
             });
         }},
        {"a health answer that is not JSON", [](httplib::Server& s) {
             s.Get("/api/health", [](const httplib::Request&, httplib::Response& r) { r.set_content("{", "text/plain"); });
         }},
    };
    for (auto& c : cases) {
        // A fresh stranger for each case, stopped at the end of each iteration.
        Stranger stranger(c.script);
        std::stringstream log;
        PortChoice choice;
        {
            ConsoleRedirect capture(log.rdbuf());
            choice = choose_port(stranger.port());
        }
        // Each stranger makes the launcher pick another port and start its own server there.
        EXPECT_TRUE(choice.mine) << c.what;
        EXPECT_NE(choice.port, stranger.port()) << c.what;
        EXPECT_THAT(log.str(), HasSubstr(fmt::format("port {} is taken by something else; using {}", stranger.port(),
                                                     choice.port)))
            << c.what;
    }

    // A token file others could read is worth nothing: our own server is then not recognised.
    fs::path file = workspace::DEFAULT().path(serve::INSTANCE_FILE);
    // Adding read access for group and others is enough for our own server to be rejected.
    fs::permissions(file, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_FALSE(is_ours(ours.port()));
    // Replace restores exactly owner read and write, so later checks and tests see a valid token
    // again.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    EXPECT_TRUE(is_ours(ours.port()));
}

TEST(DesktopReady, OwnServerGoesThroughEveryStepAndOpensTheSite) {
    testing::RunningServer server(overview_only());
    FakeWindow window;
    // started comes from the wall clock at construction and is what the minimum splash time is
    // measured from.
    Session session{server.port(), true, wall_clock(), "/data/desktop.log", quick()};
    ready(window, session);
    EXPECT_EQ(window.statuses, (std::vector<std::string>{"Starting local server", "Reading your statement",
                                                         "Valuing your positions", "Opening"}));
    EXPECT_EQ(window.loaded, std::vector<std::string>{fmt::format("http://127.0.0.1:{}/", server.port())});
    // The loading screen stays up for its least time, even when everything answered at once.
    EXPECT_GE(wall_clock() - session.started, quick().min_splash);
    EXPECT_TRUE(window.messages.empty());
}

TEST(DesktopReady, FailuresLeaveTheLoadingScreenUpAndNameTheLog) {
    // "/" answers 200 with nothing in it: the server exists but has not answered a page.
    Stranger empty([](httplib::Server& s) {
        // Sets status only and leaves the body empty.
        s.Get("/", [](const httplib::Request&, httplib::Response& r) { r.status = 200; });
    });
    struct Case {
        int port;
        std::string status, message, logged;
    } cases[] = {
        {free_port(), "Could not start - see desktop.log", "Brelvik could not start its local server.",
         "server did not come up within the timeout"},
        {empty.port(), "Timed out - see desktop.log", "Brelvik started but its first page did not build.",
         "first page did not render within the timeout"},
    };
    for (auto& c : cases) {
        FakeWindow window;
        // Short timings so each failure case ends in under a second.
        Timing t{0.4, 0.8, 0, 0};
        std::stringstream log;
        {
            ConsoleRedirect capture(log.rdbuf());
            ready(window, Session{c.port, true, wall_clock(), "/data/desktop.log", t});
        }
        ASSERT_FALSE(window.statuses.empty());
        EXPECT_EQ(window.statuses.back(), c.status);
        // The message ends with the session's log path.
        EXPECT_EQ(window.messages, std::vector<std::string>{c.message + "\n\nDetails are in:\n/data/desktop.log"});
        // On failure the site is never loaded and the loading screen stays.
        EXPECT_TRUE(window.loaded.empty()) << c.status;
        EXPECT_THAT(log.str(), HasSubstr(c.logged));
    }
}

// A host that shows no window: it runs the launcher's sequence at once, as a real one would
// once its window is on screen.
class InlineHost : public WindowHost {
public:
    InlineHost(FakeWindow& window, WindowOptions& seen) : window_(window), seen_(seen) {}
    // The error callback is ignored; ready runs at once on the caller's thread.
    void run(const WindowOptions& options, std::function<void(Window&)> ready,
             std::function<void(const std::string&)>) override {
        seen_ = options;
        ready(window_);
    }

private:
    FakeWindow& window_;
    WindowOptions& seen_;
};

TEST(DesktopLaunch, AttachesToOurRunningInstanceWithoutStartingAnother) {
    testing::RunningServer ours(overview_only());
    FakeWindow window;
    WindowOptions seen;
    int servers_started = 0;
    Launch l;
    l.port = ours.port();
    l.storage = paths::DATA() / "webview-attach";
    // The comma expression counts the call and then reports success.
    l.serve = [&](int) { return ++servers_started, true; };
    l.host = [&] { return std::make_unique<InlineHost>(window, seen); };
    // A window was shown, so opening a browser or holding the process fails the test.
    l.open_browser = [](const std::string&) { return ADD_FAILURE() << "no browser with a window", false; };
    l.hold = [] { ADD_FAILURE() << "nothing to hold"; };
    l.timing = quick();
    std::stringstream log;
    int status;
    {
        ConsoleRedirect capture(log.rdbuf());
        status = launch(l);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(servers_started, 0);
    EXPECT_EQ(window.loaded, std::vector<std::string>{ours.origin() + "/"});
    // Attached: nothing of ours to wait for, so the loading screen goes straight to the site.
    EXPECT_EQ(window.statuses, std::vector<std::string>{"Opening"});
    EXPECT_EQ(seen.title, "Brelvik");
    EXPECT_EQ(seen.html, splash::html());
    // launch creates the window's storage folder.
    EXPECT_TRUE(fs::is_directory(l.storage));
    EXPECT_THAT(log.str(), HasSubstr("window closed; stopping"));
}

TEST(DesktopLaunch, AttachesToTheServerHoldingTheDataFolderWhereverItListens) {
    // A server started by hand on a port of its own: the launcher's port is free, yet starting
    // a second server on the folder would be refused, so the window shows the running one.
    testing::RunningServer ours(overview_only());
    // Claims the data folder for the running server's port; l.port is a different free port, yet
    // launch has to find the server through this claim.
    serve::FolderClaim held(ours.port());
    ASSERT_TRUE(held.held()) << held.refusal();
    FakeWindow window;
    WindowOptions seen;
    int servers_started = 0;
    Launch l;
    l.port = free_port();
    l.storage = paths::DATA() / "webview-attach-held";
    l.serve = [&](int) { return ++servers_started, true; };
    l.host = [&] { return std::make_unique<InlineHost>(window, seen); };
    l.open_browser = [](const std::string&) { return ADD_FAILURE() << "no browser with a window", false; };
    l.hold = [] { ADD_FAILURE() << "nothing to hold"; };
    l.timing = quick();
    std::stringstream log;
    {
        ConsoleRedirect capture(log.rdbuf());
        EXPECT_EQ(launch(l), 0);
    }
    EXPECT_EQ(servers_started, 0);
    EXPECT_EQ(window.loaded, std::vector<std::string>{ours.origin() + "/"});
    EXPECT_THAT(log.str(), HasSubstr(fmt::format("already serves this data folder on port {}", ours.port())));
}

TEST(DesktopLaunch, AMissingHostModuleIsAWindowErrorNamingTheFile) {
    try {
        // Expected to throw WindowError naming the path; a normal return means it did not.
        load_window_host("/nonexistent/brelvik_window.so");
        FAIL() << "loaded a module that does not exist";
    } catch (const WindowError& e) {
        EXPECT_THAT(e.what(), HasSubstr("/nonexistent/brelvik_window.so could not be loaded"));
    }
}

std::string read_or_empty(const fs::path& file) {
    // A missing file reads as empty, which the polling loop below relies on.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real program without a display: its window host cannot open a window, so it opens the
// system browser (here a stand-in that records its arguments) and keeps serving.
TEST(DesktopLaunch, WithoutADisplayTheBrowserOpensAndTheServerKeepsServing) {
    // Everything the program writes goes under this root, including its log in root/data.
    fs::path root = paths::DATA().parent_path() / "no-display";
    fs::path bin = root / "bin";
    fs::create_directories(bin);
    fs::path opened = root / "opened.txt";
    {
        std::ofstream opener(bin / "xdg-open");
        opener << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << opened.string() << "'\n";
    }
    // owner_all makes the script executable.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    int port = free_port();

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        // Display variables are dropped so no window can open; PATH, BRELVIK_ROOT and HOME are
        // added back below with test values.
        if (key != "DISPLAY" && key != "WAYLAND_DISPLAY" && key != "PATH" && key != "BRELVIK_ROOT" && key != "HOME")
            env_text.push_back(entry);
    }
    const char* path = std::getenv("PATH");
    // bin comes first so this xdg-open is found before any other.
    env_text.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    env_text.push_back("BRELVIK_ROOT=" + root.string());
    env_text.push_back("HOME=" + root.string());
    std::vector<char*> envp;
    // envp points into env_text's strings, which must stay alive until posix_spawn has run; both
    // arrays end in nullptr.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = BRELVIK_EXE, flag = "--port", number = std::to_string(port);
    std::vector<char*> argv{exe.data(), flag.data(), number.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    // However the test ends, the program does not outlive it.
    struct Reaper {
        pid_t pid;
        int status = 0;
        bool reaped = false;
        void stop() {
            if (reaped) return;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            reaped = true;
        }
        ~Reaper() { stop(); }
    } reaper{pid};

    fs::path log_file = root / "data" / "desktop.log";
    std::string log;
    // Polls up to 400 times at 50 ms, about 20 seconds, for the browser to be opened.
    for (int i = 0; i < 400 && read_or_empty(opened).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = read_or_empty(log_file);
    std::string address = fmt::format("http://127.0.0.1:{}/", port);
    EXPECT_EQ(read_or_empty(opened), address + "\n") << log;
    // The log starts with a timestamped start line.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^Brelvik desktop starting \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)"))) << log;
    EXPECT_THAT(log, HasSubstr("serving at " + address));
    // Without a display the host's runtime cannot start; a build without the host cannot load it.
    EXPECT_TRUE(log.find("falling back to the browser: the window runtime would not start: no display could be "
                         "opened") != std::string::npos ||
                log.find("falling back to the browser: the window host cannot be loaded") != std::string::npos)
        << log;
    // Still serving after the browser was opened: the process holds the server.
    httplib::Client client("127.0.0.1", port);
    // A 30 second read timeout leaves room for a slow first answer.
    client.set_read_timeout(30, 0);
    auto health = client.Get("/api/health");
    ASSERT_TRUE(health) << log;
    EXPECT_EQ(health->status, 200);

    // After the process is stopped and reaped, nothing may answer on its port.
    reaper.stop();
    EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/api/health")) << "the server outlived its process";
}

TEST(Splash, StatusTextReachesTheScriptAsOneStringWhateverItHolds) {
    // Quotes, backslashes, a closing script tag, U+2028 and a newline must each decode back
    // unchanged.
    for (std::string text : {std::string("Reading your statement"), std::string("it's \\ done"),
                             std::string("'); alert(1); ('"), std::string("\"; alert(1); \""),
                             std::string("</script><script>alert(1)</script>"), std::string("line\u2028break\nend")}) {
        std::string script = splash::status_script(text);
        EXPECT_EQ(status_of(script), text) << script;
        // The script may hold no "</", no raw U+2028 and no raw newline.
        EXPECT_EQ(script.find("</"), std::string::npos) << script;
        EXPECT_EQ(script.find("\u2028"), std::string::npos) << script;
        EXPECT_EQ(script.find('\n'), std::string::npos) << script;
    }
}

TEST(Splash, TheLoadingScreenNeedsNothingFromOutside) {
    std::string page = splash::html();
    EXPECT_THAT(page, HasSubstr("<title>Brelvik</title>"));
    EXPECT_THAT(page, HasSubstr(R"(<span id="s">Starting</span>)"));
    EXPECT_THAT(page, HasSubstr("prefers-reduced-motion:reduce"));
    EXPECT_THAT(page, HasSubstr("Local &middot; nothing is published"));
    // None of these markers may appear, so the page loads nothing from outside.
    for (const char* outside : {"http:", "https:", "src=", "@import", "<script", "<link", "@font-face"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

}  // namespace
}  // namespace brelvik::desktop
