// The desktop launcher's own window, for real: plain `brelvik` under a virtual X display opens
// WebKitGTK on the loading screen, switches to the site once the server answers, and ends the
// process and its server when the window is closed. The window photographs itself for review
// (build/browser-screenshots/desktop-window*.png) and then closes as the owner would close it;
// both only under BRELVIK_TESTING. Every wait here has a hard limit, so nothing can hang CI.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { BUILD, SCREENSHOTS, freePort } from "./harness.mjs";

const HOST_MODULE = join(BUILD, "brelvik_window.so");
const LIMIT_MS = 90_000;

// Why the window test cannot run here, or nothing when it can.
function cannotRun() {
  if (!existsSync(HOST_MODULE)) return `no window host was built (${HOST_MODULE}); scripts/setup installs WebKitGTK`;
  const probe = spawnSync("xvfb-run", ["-a", "true"], { timeout: 20_000, stdio: "ignore" });
  if (probe.error) return "xvfb-run is not installed (scripts/setup installs xvfb)";
  if (probe.status !== 0) return "no virtual X server could be started here";
  return null;
}

const reason = cannotRun();

test("the launcher's window shows the loading screen, then the site, and closing it ends everything",
  { skip: reason ? `skipped: ${reason}` : false, timeout: LIMIT_MS + 10_000 }, async () => {
    const root = mkdtempSync(join(tmpdir(), "brelvik-window-"));
    mkdirSync(SCREENSHOTS, { recursive: true });
    const picture = join(SCREENSHOTS, "desktop-window.png");
    const loading = join(SCREENSHOTS, "desktop-window-loading.png");
    for (const file of [picture, loading]) rmSync(file, { force: true });
    // A cached statement, as an owner who has imported one starts with.
    spawnSync(join(BUILD, "brelvik_portfolio_fixture"), [join(root, "data"), join(root, "reports")], { timeout: 60_000 });
    const port = await freePort();
    const home = join(root, "home");
    mkdirSync(home, { recursive: true });
    const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", join(BUILD, "brelvik"), "--port", String(port)], {
      env: {
        ...process.env,
        BRELVIK_ROOT: root,
        BRELVIK_TESTING: "1",
        BRELVIK_WINDOW_SNAPSHOT: picture,
        // Nothing the toolkit keeps may land in the real home folder.
        HOME: home,
        XDG_DATA_HOME: join(home, "data"),
        XDG_CACHE_HOME: join(home, "cache"),
        XDG_CONFIG_HOME: join(home, "config"),
        XDG_RUNTIME_DIR: join(home, "runtime"),
        // A virtual display has no GPU.
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
        LIBGL_ALWAYS_SOFTWARE: "1",
      },
      stdio: ["ignore", "ignore", "ignore"],
      detached: true,
    });
    const exited = new Promise((ok) => child.once("exit", (code, signal) => ok({ code, signal, at: Date.now() })));
    const watchdog = setTimeout(() => { try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ } }, LIMIT_MS);

    const logFile = join(root, "data", "desktop.log");
    const log = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
    let closingAt = null;
    const watch = setInterval(() => { if (closingAt === null && /window: closing the window/.test(log())) closingAt = Date.now(); }, 25);
    const end = await exited;
    clearInterval(watch);
    clearTimeout(watchdog);
    const text = log();
    try {
      assert.equal(end.code, 0, `the launcher ended with ${end.code ?? end.signal}\n${text}`);
      const address = `http://127.0.0.1:${port}/`;
      const order = [
        /^Brelvik desktop starting \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/m,
        new RegExp(`^serving at ${address}$`, "m"),
        /^window: loading screen shown /m,
        /^first page answered /m,
        new RegExp(`^opening ${address} `, "m"),
        // "/" is the overview; a page above the frame may still send the window on to another.
        new RegExp(`^window: page loaded ${address}(portfolio)? `, "m"),
        /^window: closing the window /m,
        /^window closed; stopping$/m,
      ];
      let from = 0;
      for (const step of order) {
        const found = text.slice(from).search(step);
        assert.ok(found >= 0, `${step} missing after what came before, in:\n${text}`);
        from += found;
      }
      assert.match(text, /^window: icon: [1-9]\d* image\(s\) set /m);
      for (const file of [loading, picture]) assert.ok(existsSync(file) && statSync(file).size > 1000, `${file} was not written`);
      assert.ok(closingAt !== null, "the window never closed");
      assert.ok(end.at - closingAt < 8000, `the process took ${end.at - closingAt} ms to end after its window closed`);
      // The server went with its process.
      await assert.rejects(fetch(`${address}api/health`, { signal: AbortSignal.timeout(3000) }));
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
