#pragma once
// The seam between the launcher and the window host: a shared module (brelvik_window, built
// beside the executable and linked against WebKitGTK) that the launcher opens with dlopen, so
// neither the program nor its tests ever link a graphical toolkit. Plain C types only, because
// the two sides are built separately and must agree on nothing but this layout. A change to it
// raises WINDOW_HOST_ABI, and a host of another number is refused as if it were missing.

#include <stddef.h>

extern "C" {

inline constexpr int WINDOW_HOST_ABI = 1;
// The one symbol the launcher looks up in the module; it returns the host's table.
inline constexpr const char* WINDOW_HOST_SYMBOL = "brelvik_window_host";

struct BrelvikWindow;  // the host's own window; opaque to the launcher

struct BrelvikWindowSpec {
    const char* title;
    const char* html;  // the first content, shown before any server exists
    int width, height, min_width, min_height;
    int maximized;
    const char* program_name;   // taskbar identity: the program name and its window class
    const char* program_class;  // the desktop entry's StartupWMClass
    const char* storage_dir;    // persistent browser storage (never private browsing)
    const char* const* icons;   // PNG files, null-terminated; missing ones are skipped
    // Runs on a worker thread of the host's once the window shows the loading screen.
    void (*ready)(void* context, BrelvikWindow* window);
    // Lines for the launcher's log (a page finished loading, the icon set), from any thread.
    void (*log)(void* context, const char* line);
    void* context;
    // Test runs only: the loading screen is photographed as the window leaves it (beside this
    // path, "-loading" before the suffix), the site once it has loaded (here), and then the
    // window is closed as the owner would close it. Null otherwise.
    const char* snapshot_path;
};

struct BrelvikWindowHost {
    int abi;  // WINDOW_HOST_ABI of the module
    // Opens the window and runs until it is closed: 0 then. Anything else means no window could
    // be made (no display, the runtime would not start), with the reason in `error`.
    int (*run)(const BrelvikWindowSpec* spec, char* error, size_t error_size);
    // From any thread while the window is open: 0 when the request reached the window.
    int (*eval)(BrelvikWindow* window, const char* script);
    int (*load)(BrelvikWindow* window, const char* url);
    // A native error dialog over the window; 0 when it was shown.
    int (*message)(BrelvikWindow* window, const char* title, const char* text);
};

typedef const BrelvikWindowHost* (*BrelvikWindowHostEntry)(void);

}  // extern "C"
