// Starts the real server on a free port over a temporary data root, and a fresh headless
// Chromium profile per test, so no test sees another's storage or service worker.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD = process.env.BRELVIK_BUILD_DIR ? resolve(process.env.BRELVIK_BUILD_DIR) : join(ROOT, "build");
export const SCREENSHOTS = join(BUILD, "browser-screenshots");
const CHROMIUM = process.env.BRELVIK_CHROMIUM || "/usr/bin/chromium";

// A port nothing listens on now, as the system hands them out.
export function freePort() {
  return new Promise((ok, fail) => {
    const s = createServer();
    s.once("error", fail);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// A Yahoo chart answer: two years of daily closes ending today, shaped by `shape(t)` for t from 0 (oldest) to 1.
export function yahooChart(shape, days = 730) {
  const start = Math.floor(Date.now() / 86400000) - days + 1;
  const timestamp = [], close = [];
  for (let i = 0; i < days; i++) {
    timestamp.push((start + i) * 86400 + 14 * 3600 + 1800);
    close.push(+shape(i / (days - 1)).toFixed(4));
  }
  return JSON.stringify({ chart: { result: [{ meta: { currency: "USD", gmtoffset: -18000 }, timestamp,
    indicators: { quote: [{ close }], adjclose: [{ adjclose: close }] } }], error: null } });
}

// The server, with the fixture pages written into its reports folder; `withAccount` also puts
// the sample eToro statement and a rate file into its data folder, and a priced portfolio page
// into its reports folder.
// The fetcher refuses every outside address under BRELVIK_TESTING; `env` may point a service at
// a fixture server (BRELVIK_SERVICE_YAHOO).
export async function startServer({ withAccount = false, env = {} } = {}) {
  const dataRoot = mkdtempSync(join(tmpdir(), "brelvik-browser-"));
  mkdirSync(join(dataRoot, "reports"), { recursive: true });
  execFileSync(join(BUILD, "brelvik_shell_fixture"), [join(dataRoot, "reports")]);
  if (withAccount) execFileSync(join(BUILD, "brelvik_portfolio_fixture"), [join(dataRoot, "data"), join(dataRoot, "reports")]);
  const port = await freePort();
  const child = spawn(join(BUILD, "brelvik"), ["serve", "--no-open", "--port", String(port)], {
    env: { ...process.env, BRELVIK_ROOT: dataRoot, BRELVIK_TESTING: "1", ...env },
    stdio: ["ignore", "ignore", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(base + "/api/health")).ok) break;
    } catch { /* not listening yet */ }
    if (child.exitCode !== null) throw new Error("brelvik serve exited with " + child.exitCode);
    await new Promise((r) => setTimeout(r, 50));
  }
  return {
    base,
    root: dataRoot,
    fixture: base + "/reports/shell-fixture.html",
    accounts: base + "/reports/accounts.html",
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r() : child.once("exit", r)));
      rmSync(dataRoot, { recursive: true, force: true });
    },
  };
}

export async function openBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "brelvik-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 900 },
    locale: "en-GB",
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Runs `fn(page)` in a fresh browser and fails on any script error or console error the page
// produced meanwhile.
export async function withWatchedPage(fn) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => { if (m.type() === "error") problems.push("console: " + m.text()); });
    await fn(page);
    if (problems.length) throw new Error(problems.join("\n"));
  } finally {
    await browser.close();
  }
}

// Opens `path` of the server with its first-run tour already seen, waits for `heading` (a first
// visit may be the building page), runs `fn(page)`, and fails on any script or console error.
export async function onBuiltPage(base, path, heading, fn) {
  await withWatchedPage(async (page) => {
    await page.goto(base + "/api/health");
    const tour = "brelvik.tour.v1." + path.replace(/^\//, "");
    await page.evaluate((key) => localStorage.setItem(key, "1"), tour);
    await page.goto(base + path);
    await page.waitForSelector(`h1:text('${heading}')`, { timeout: 60000 });
    await page.waitForLoadState("load");
    await fn(page);
  });
}
