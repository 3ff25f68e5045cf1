// The window host: one GTK 3 window holding a WebKitGTK 4.1 view. Built as a module of its own
// and opened by the launcher with dlopen, so only this file ever links the toolkit. GTK is not
// thread-safe: everything that touches a widget runs on the thread inside run() (the main
// loop), and calls from the launcher's worker thread are queued onto it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frame/window_host.hpp"

struct BrelvikWindow {
    const BrelvikWindowSpec* spec = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> open{false};
    bool worker_started = false;
    bool splash_shown = false;
    bool site_shown = false;
};

namespace {

BrelvikWindow the_window;

void say(const BrelvikWindow* w, const std::string& line) {
    if (w->spec && w->spec->log) w->spec->log(w->spec->context, line.c_str());
}

// Runs `work` on the main loop; false when the window is already gone.
template <class Work>
bool on_main_loop(BrelvikWindow* w, Work work) {
    if (!w || !w->open.load()) return false;
    struct Call {
        BrelvikWindow* w;
        Work work;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer raw) -> gboolean {
            auto* call = static_cast<Call*>(raw);
            // Closed between the request and its turn: nothing to do it to.
            if (call->w->open.load()) call->work(call->w);
            return G_SOURCE_REMOVE;
        },
        new Call{w, std::move(work)}, [](gpointer raw) { delete static_cast<Call*>(raw); });
    return true;
}

std::string with_suffix(const std::string& path, const std::string& extra) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extra;
    return path.substr(0, dot) + extra + path.substr(dot);
}

struct Snapshot {
    BrelvikWindow* w;
    std::string path;
    bool then_close;
    std::string then_load;  // the address the window moves on to once the picture is taken
};

void snapshot(BrelvikWindow* w, const std::string& path, bool then_close, const std::string& then_load = "") {
    webkit_web_view_get_snapshot(
        w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
            auto* shot = static_cast<Snapshot*>(raw);
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface) {
                cairo_status_t status = cairo_surface_write_to_png(surface, shot->path.c_str());
                say(shot->w, status == CAIRO_STATUS_SUCCESS ? "snapshot " + shot->path
                                                            : "snapshot failed: " + std::string(cairo_status_to_string(status)));
                cairo_surface_destroy(surface);
            } else {
                say(shot->w, std::string("snapshot failed: ") + (error ? error->message : "no image"));
                if (error) g_error_free(error);
            }
            if (!shot->then_load.empty() && shot->w->open.load())
                webkit_web_view_load_uri(shot->w->view, shot->then_load.c_str());
            // As the owner closes it: the window's close request, not its destruction.
            if (shot->then_close && shot->w->open.load()) {
                say(shot->w, "closing the window");
                gtk_window_close(GTK_WINDOW(shot->w->window));
            }
            delete shot;
        },
        new Snapshot{w, path, then_close, then_load});
}

// A picture a little after a load finished, once the page has painted and its entrance settled.
void snapshot_later(BrelvikWindow* w, const std::string& path, bool then_close, guint delay_ms) {
    g_timeout_add(
        delay_ms,
        [](gpointer raw) -> gboolean {
            auto* shot = static_cast<Snapshot*>(raw);
            if (shot->w->open.load()) snapshot(shot->w, shot->path, shot->then_close);
            delete shot;
            return G_SOURCE_REMOVE;
        },
        new Snapshot{w, path, then_close, ""});
}

// Once the loading screen is on screen (so its status line exists for the first status), the
// launcher's sequence starts; it waits on the network for minutes at worst, so never on the
// main loop.
void start_worker(BrelvikWindow* w) {
    if (w->worker_started) return;
    w->worker_started = true;
    std::thread([w] { w->spec->ready(w->spec->context, w); }).detach();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer raw) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* w = static_cast<BrelvikWindow*>(raw);
    const char* uri = webkit_web_view_get_uri(view);
    std::string address = uri ? uri : "";
    const char* picture = w->spec->snapshot_path;
    if (!w->splash_shown) {
        w->splash_shown = true;
        say(w, "loading screen shown");
        start_worker(w);
        return;
    }
    say(w, "page loaded " + address);
    if (!w->site_shown && address.rfind("http", 0) == 0) {
        w->site_shown = true;
        if (picture) snapshot_later(w, picture, true, 1200);
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer raw) {
    say(static_cast<BrelvikWindow*>(raw),
        std::string("could not load ") + (uri ? uri : "?") + ": " + (error ? error->message : "unknown reason"));
    return FALSE;  // the view shows its own error page
}

void on_destroy(GtkWidget*, gpointer raw) {
    static_cast<BrelvikWindow*>(raw)->open.store(false);
    gtk_main_quit();
}

void set_icons(BrelvikWindow* w) {
    GList* images = nullptr;
    int count = 0;
    for (const char* const* name = w->spec->icons; name && *name; ++name) {
        GdkPixbuf* image = gdk_pixbuf_new_from_file(*name, nullptr);
        if (!image) continue;
        images = g_list_append(images, image);
        ++count;
    }
    if (images) {
        gtk_window_set_icon_list(GTK_WINDOW(w->window), images);
        gtk_window_set_default_icon_list(images);
        g_list_free_full(images, g_object_unref);
    }
    say(w, "icon: " + std::to_string(count) + " image(s) set");
}

void copy_error(char* out, size_t size, const std::string& text) {
    if (!out || size == 0) return;
    std::snprintf(out, size, "%s", text.c_str());
}

int run(const BrelvikWindowSpec* spec, char* error, size_t error_size) {
    BrelvikWindow* w = &the_window;
    if (w->spec) {
        copy_error(error, error_size, "a window is already open in this process");
        return 2;
    }
    // The taskbar identity comes before any window: the program name is the window's class,
    // which the desktop entry's StartupWMClass (and on Wayland its file name) matches.
    g_set_prgname(spec->program_name);
    gdk_set_program_class(spec->program_class);
    g_set_application_name(spec->title);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        copy_error(error, error_size,
                   std::string("no display could be opened (DISPLAY=") + (x ? x : "unset") +
                       ", WAYLAND_DISPLAY=" + (wl ? wl : "unset") + ")");
        return 1;
    }
    w->spec = spec;

    std::string store = spec->storage_dir ? spec->storage_dir : "";
    std::string data = store + "/data", cache = store + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    std::string cookies = store + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    // The loading screen's ground, so the window never flashes white before it paints.
    GdkRGBA ground{0x14 / 255.0, 0x16 / 255.0, 0x1a / 255.0, 1.0};
    webkit_web_view_set_background_color(w->view, &ground);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec->title);
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec->width, spec->height);
    GdkGeometry least{};
    least.min_width = spec->min_width;
    least.min_height = spec->min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &least, GDK_HINT_MIN_SIZE);
    set_icons(w);
    if (spec->maximized) gtk_window_maximize(GTK_WINDOW(w->window));
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);

    w->open.store(true);
    webkit_web_view_load_html(w->view, spec->html, nullptr);
    gtk_widget_show_all(w->window);
    gtk_main();
    return 0;
}

int eval(BrelvikWindow* w, const char* script) {
    return on_main_loop(w, [text = std::string(script)](BrelvikWindow* on) {
               webkit_web_view_evaluate_javascript(on->view, text.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
           })
               ? 0
               : 1;
}

int load(BrelvikWindow* w, const char* url) {
    return on_main_loop(w, [address = std::string(url)](BrelvikWindow* on) {
               // The loading screen is photographed as it is left, with its last status showing.
               if (on->spec->snapshot_path && !on->site_shown)
                   snapshot(on, with_suffix(on->spec->snapshot_path, "-loading"), false, address);
               else
                   webkit_web_view_load_uri(on->view, address.c_str());
           })
               ? 0
               : 1;
}

int message(BrelvikWindow* w, const char* title, const char* text) {
    return on_main_loop(w, [heading = std::string(title), body = std::string(text)](BrelvikWindow* on) {
               GtkWidget* dialog =
                   gtk_message_dialog_new(GTK_WINDOW(on->window), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_OK, "%s", body.c_str());
               gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
               g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
               gtk_widget_show(dialog);
           })
               ? 0
               : 1;
}

const BrelvikWindowHost TABLE{WINDOW_HOST_ABI, run, eval, load, message};

}  // namespace

extern "C" __attribute__((visibility("default"))) const BrelvikWindowHost* brelvik_window_host(void) { return &TABLE; }
