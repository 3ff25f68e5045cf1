// The page shell and the chart runtime in a real browser, against the real server.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openBrowser, startServer, SCREENSHOTS } from "./harness.mjs";

const EMBED = resolve(dirname(fileURLToPath(import.meta.url)), "../../cmake/embed.cmake");
const CACHE_NAME = /\nvar CACHE = "(brelvik-shell-[0-9a-f]{12})";\n/;

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.stop(); });

async function withPage(fn, setup) {
  const browser = await openBrowser();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    if (setup) await setup(page, browser.context);
    await fn(page, browser.context);
  } finally {
    await browser.close();
  }
}

test("a stored dark theme paints dark from the first frame, and the button switches it", async () => {
  await withPage(async (page) => {
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.theme", "dark"));
    // Before any script of the page runs: note the palette the moment the body is parsed.
    await page.addInitScript(() => {
      new MutationObserver((_, obs) => {
        if (!document.body) return;
        obs.disconnect();
        window.__firstPaper = getComputedStyle(document.documentElement).getPropertyValue("--paper").trim();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(server.fixture);
    assert.equal(await page.evaluate(() => window.__firstPaper), "#14161A");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");

    await page.evaluate(() => window.addEventListener("brelvik:theme", () => { window.__themed = true; }));
    await page.evaluate(() => V.get("c-value").dispatchAction({ type: "dataZoom", start: 30, end: 70 }));
    const darkRule = await page.evaluate(() => V.get("c-value").getOption().yAxis[0].splitLine.lineStyle.color);
    await page.click("#theme");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("brelvik.theme")), "light");
    assert.equal(await page.evaluate(() => window.__themed), true);
    // The chart was rebuilt with the light palette: its split lines carry the light rule colour.
    const lightRule = await page.evaluate(() => V.get("c-value").getOption().yAxis[0].splitLine.lineStyle.color);
    // Rebuilt from scratch, yet the reader's zoom window is kept.
    const zoom = await page.evaluate(() => V.get("c-value").getOption().dataZoom[0]);
    assert.deepEqual([zoom.start, zoom.end], [30, 70]);
    assert.equal(darkRule, "#2C3138");
    assert.equal(lightRule, "#E4E5E0");
    assert.ok((await page.innerHTML("#c-value")).includes("#E4E5E0") ||
              (await page.innerHTML("#c-value")).toLowerCase().includes("rgb(228,229,224)"));
  });
});

test("a table of 10 rows stays whole and one of 11 folds to 8 with its button", async () => {
  await withPage(async (page) => {
    await page.goto(server.fixture);
    assert.equal(await page.locator("#t10 tbody tr:visible").count(), 10);
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 8);
    // Both tables sit in their own scroll boxes; the button follows the box, not inside it.
    assert.equal(await page.evaluate(() => document.getElementById("t11").parentNode.className), "tscroll");
    const button = page.locator(".tscroll:has(#t11) + button.tfold");
    assert.equal(await button.textContent(), "Show all 11 rows");
    assert.equal(await button.getAttribute("aria-expanded"), "false");
    assert.equal(await page.locator("button.tfold").count(), 1);
    await button.click();
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 11);
    assert.equal(await button.textContent(), "Show fewer");
    assert.equal(await button.getAttribute("data-open"), "1");
    await button.click();
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 8);
  });
});

test("auto-refresh holds off while a field has focus and comes back at the same scroll offset", async () => {
  await withPage(async (page) => {
    await page.clock.install();
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => localStorage.setItem("brelvik.autoref", "60"));
    await page.goto(server.fixture);
    assert.equal(await page.inputValue("#autoref"), "60");
    await page.evaluate(() => { window.__same = true; });
    await page.focus("#field");
    await page.evaluate(() => window.scrollTo(0, 1400));
    await page.clock.runFor(61000);
    assert.equal(await page.evaluate(() => window.__same), true, "reloaded under a focused field");

    await page.evaluate(() => document.activeElement.blur());
    const y = await page.evaluate(() => Math.round(window.scrollY));
    const reloaded = page.waitForEvent("load");
    await page.clock.runFor(61000);
    await reloaded;
    assert.equal(await page.evaluate(() => window.__same), undefined);
    assert.equal(await page.evaluate(() => Math.round(window.scrollY)), y);
    assert.equal(await page.evaluate(() => sessionStorage.getItem("brelvik.scroll:/reports/shell-fixture.html")), null);
  });
});

test("the stale clock and the readout say what they show", async () => {
  await withPage(async (page) => {
    await page.goto(server.fixture);
    assert.equal(await page.textContent(".staleclock"), "fetched 1.6 hours ago \u2014 re-run to refresh");
    assert.match(await page.getAttribute(".stale", "class"), /\bwarn\b/);
    // With the pointer away the readout holds the latest point.
    assert.match(await page.getAttribute("#ro-value", "class"), /\bhold\b/);
    assert.equal(await page.textContent("#ro-value .rowhen"), "2025-12-01");
    // The chart is rebuilt once after load; move the pointer across it until a point is read.
    await page.locator("#c-value").scrollIntoViewIfNeeded();
    let reading = false;
    for (let i = 0; i < 40 && !reading; i++) {
      const box = await page.locator("#c-value").boundingBox();
      await page.mouse.move(box.x + box.width * (0.2 + (i % 5) * 0.1), box.y + box.height / 2, { steps: 3 });
      await page.waitForTimeout(100);
      reading = await page.evaluate(() => !document.getElementById("ro-value").classList.contains("hold"));
    }
    assert.ok(reading, "the readout never left the latest point under the pointer");
    assert.notEqual(await page.textContent("#ro-value .rowhen"), "");
    await page.mouse.move(2, 2);
    await page.waitForFunction(() => document.getElementById("ro-value").classList.contains("hold"));
    assert.equal(await page.textContent("#ro-value .rowhen"), "2025-12-01");
  });
});

test("the runtime's formatters and merge, and a chart drawn in a hidden tab", async () => {
  await withPage(async (page) => {
    await page.goto(server.fixture);
    // Laid out while hidden, it measured nothing; shown and announced, it fills its box.
    await page.evaluate(() => {
      document.getElementById("tab-hidden").hidden = false;
      V.shown(document.getElementById("tab-hidden"));
    });
    const widths = await page.evaluate(() => [document.getElementById("c-hidden").clientWidth,
      V.get("c-hidden").getWidth()]);
    assert.ok(widths[0] > 600, String(widths));
    assert.equal(widths[1], widths[0]);
    const got = await page.evaluate(() => [
      V.money(-1234.5, 1), V.money(null), V.money(NaN), V.spct(2), V.pct(-0.25, 2), V.signed(1200), V.signed(-3),
      JSON.stringify(V.merge({ a: { x: 1, y: 2 }, b: [1] }, { a: { y: 3 }, b: [2] })),
    ]);
    assert.deepEqual(got, ["\u22121,234.5", "\u2014", "\u2014", "+2.0%", "\u22120.25%", "+1,200", "\u22123",
      '{"a":{"x":1,"y":3},"b":[2]}']);
  });
});

test("a script writes every number as the server prints it", async () => {
  await withPage(async (page) => {
    await page.goto(server.fixture);
    // What fixed and grouped print (tests/core/numbers_test.cpp), and exact halves, which go to
    // the even neighbour where toFixed would take the upper one.
    const table = [
      ["fixed", 1234.5, 2, "1234.50"], ["fixed", 2.675, 2, "2.67"], ["fixed", -0.004, 2, "-0.00"],
      ["fixed", 3.14159, 3, "3.142"], ["fixed", 0.125, 2, "0.12"], ["fixed", 0.375, 2, "0.38"],
      ["fixed", -0.125, 2, "-0.12"], ["fixed", 1.005, 2, "1.00"], ["fixed", 2.5, 0, "2"], ["fixed", 3.5, 0, "4"],
      ["fixed", 0.5, 0, "0"], ["fixed", -2.5, 0, "-2"], ["fixed", 1e15 + 0.3, 1, "1000000000000000.2"],
      ["fixed", -0, 2, "-0.00"], ["fixed", 1e21, 2, "1000000000000000000000.00"], ["fixed", NaN, 2, "nan"],
      ["fixed", -Infinity, 2, "-inf"],
      ["grouped", 2413.9, 2, "2,413.90"], ["grouped", -1234567.805, 2, "-1,234,567.80"],
      ["grouped", 999.999, 2, "1,000.00"], ["grouped", -12.5, 0, "-12"], ["grouped", 100, 2, "100.00"],
      ["grouped", Infinity, 2, "inf"], ["grouped", 1234567.125, 2, "1,234,567.12"],
      ["grouped", 1e21, 0, "1,000,000,000,000,000,000,000"],
    ];
    const got = await page.evaluate((rows) => rows.map(([f, x, dp]) => Num[f](x, dp)), table);
    assert.deepEqual(got, table.map((r) => r[3]));

    // Held to the server's own output at, beside and away from halves, across magnitudes.
    const wrong = await page.evaluate(async () => {
      const rows = await (await fetch("/reports/numbers.json")).json();
      return [rows.length, rows.filter(([x, dp, f, g]) => Num.fixed(x, dp) !== f || Num.grouped(x, dp) !== g)];
    });
    assert.ok(wrong[0] > 1000, String(wrong[0]));
    assert.deepEqual(wrong[1], []);

    // As a page shows a figure: the true minus, no sign on what rounds to zero, a dash for the unknown.
    const shown = await page.evaluate(() => [
      Num.figure(-1234.5, { dp: 1 }), Num.figure(-0.004), Num.figure(0.125, { plus: true }),
      Num.figure(-7.255, { pre: "US$" }), Num.figure(2.675, { post: "%", plus: true }), Num.figure(0, { plus: true }),
      Num.figure(null), Num.figure("12"), Num.figure(Infinity),
      Num.round(2.675, 2), Num.round(0.125, 2), Object.is(Num.round(-0.004, 2), -0),
    ]);
    assert.deepEqual(shown, ["\u22121,234.5", "0.00", "+0.12", "\u2212US$7.25", "+2.67%", "0.00",
      "\u2014", "\u2014", "\u2014", 2.67, 0.12, true]);
  });
});

test("without the chart library every chart box becomes the notice", async () => {
  await withPage(async (page) => {
    await page.route("**/static/echarts.min.js", (route) => route.abort());
    await page.goto(server.fixture);
    assert.equal(await page.locator(".chart, .chartsm").count(), 0);
    const notice = await page.textContent("#c-value.nochart");
    assert.match(notice, /^Charts are drawn by Brelvik itself\./);
    // The rest of the page still works.
    assert.equal(await page.locator("#t11 tbody tr:visible").count(), 8);
  });
});

test("the service worker answers static files from its cache and never pages or API calls", async () => {
  await withPage(async (page, context) => {
    // A cache an earlier version left behind, which this version's worker drops when it activates.
    await page.goto(server.base + "/api/health");
    await page.evaluate(async () => (await caches.open("brelvik-shell-v2")).put("/static/fonts.css", new Response("old")));
    await page.goto(server.fixture);
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller)
        await new Promise((r) => navigator.serviceWorker.addEventListener("controllerchange", r));
    });
    const name = (await (await fetch(server.base + "/sw.js")).text()).match(CACHE_NAME)[1];
    assert.deepEqual(await page.evaluate(() => caches.keys()), [name]);
    const cached = await page.evaluate(async (n) =>
      (await (await caches.open(n)).keys()).map((r) => new URL(r.url).pathname).sort(), name);
    assert.ok(cached.includes("/static/fonts.css"), cached.join(","));
    assert.ok(cached.includes("/favicon.svg"), cached.join(","));

    const seen = new Map();
    page.on("response", (r) => seen.set(new URL(r.url()).pathname, r.fromServiceWorker()));
    await page.evaluate(async () => {
      for (const p of ["/static/fonts.css", "/portfolio", "/api/health", "/favicon.svg"]) await fetch(p);
    });
    assert.equal(seen.get("/static/fonts.css"), true);
    assert.equal(seen.get("/favicon.svg"), true);
    assert.equal(seen.get("/portfolio"), false);
    assert.equal(seen.get("/api/health"), false);
    assert.equal(context.serviceWorkers().length, 1);
  });
});

test("the build names the worker's cache from the content of every file it may keep", () => {
  const dir = mkdtempSync(join(tmpdir(), "brelvik-embed-"));
  try {
    const file = (rel, text) => {
      mkdirSync(dirname(join(dir, rel)), { recursive: true });
      writeFileSync(join(dir, rel), text);
      return join(dir, rel);
    };
    const web = [file("web/sw.js", '"use strict";\nvar CACHE = "@BRELVIK_SHELL_CACHE@";\n'), file("web/shell.css", "a{}")];
    const stat = [file("static/echarts.min.js", "echarts 1"), file("static/fonts/plex.woff2", "font 1")];
    const named = (order = (l) => l) => {
      execFileSync(process.env.BRELVIK_CMAKE || "cmake", [`-DOUT=${join(dir, "out.cpp")}`,
        `-DFILES=${order(web).join("|")}`, `-DSTATIC=${order(stat).join("|")}`, "-P", EMBED]);
      return readFileSync(join(dir, "out.cpp"), "utf8").match(CACHE_NAME)[1];
    };
    const first = named();
    assert.equal(named((l) => [...l].reverse()), first, "the order of the files changed the name");
    file("static/fonts/plex.woff2", "font 2");
    const font = named();
    assert.notEqual(font, first, "a changed font kept the name");
    file("web/shell.css", "b{}");
    assert.notEqual(named(), font, "a changed stylesheet kept the name");
    file("static/fonts/plex.woff2", "font 1");
    file("web/shell.css", "a{}");
    assert.equal(named(), first);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the empty state and the error page render inside the shell", async () => {
  await withPage(async (page) => {
    const empty = await page.goto(server.base + "/portfolio");
    assert.equal(empty.status(), 200);
    assert.equal(await page.textContent(".pagetitle"), "Your Portfolio");
    assert.equal(await page.textContent(".navlinks a[aria-current=page]"), "Portfolio");
    assert.match(await page.textContent(".stub-flag"), /^Nothing to show yet\./);
    // The shell script runs: the drawer opens and closes, the section reveals.
    await page.click("#menubtn");
    assert.equal(await page.isVisible("#drawer"), true);
    await page.keyboard.press("Escape");
    assert.equal(await page.isVisible("#drawer"), false);
    await page.waitForFunction(() => document.getElementById("e-start").classList.contains("inview"));

    // Any page whose build fails shows its own error page, in the shell: find one that fails.
    const pages = (await (await fetch(server.base + "/api/health")).json()).pages;
    let failing = null;
    for (const name of pages) {
      const r = await fetch(server.base + "/api/data/" + name);
      const error = r.status === 500 ? (await r.json()).error : "";
      if (error && !/^(NoStatement|WrongJurisdiction)/.test(error)) { failing = name; break; }
    }
    assert.ok(failing, "every page builds on an empty data folder; this check needs one that fails");
    // A module not built yet answers its planned page at /<name>; asking for a rebuild still runs
    // the failing build and shows what failed.
    const failed = await page.goto(server.base + "/refresh/" + failing);
    assert.equal(failed.status(), 500);
    assert.match(await page.textContent(".stub-flag"), /^This page failed on its own\./);
    assert.equal(await page.locator(".topbar").count(), 1);
    assert.equal(await page.getAttribute("#e-what a", "href"), "/refresh/" + failing);
  });
});

test("the accounts tour walks its two steps once, and a printed page keeps its inks", async () => {
  await withPage(async (page) => {
    await page.clock.install();
    await page.goto(server.accounts);
    await page.clock.runFor(1500);
    assert.match(await page.textContent(".tourcard"), /Drop your broker statement here\./);
    assert.match(await page.textContent(".tourbtns"), /^1 of 2/);
    await page.click(".tourcard >> text=Next");
    assert.match(await page.textContent(".tourbtns"), /^2 of 2/);
    await page.click(".tourcard >> text=Done");
    assert.equal(await page.locator(".tourcard, .tourring").count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem("brelvik.tour.v1.accounts")), "1");
    await page.reload();
    await page.clock.runFor(3000);
    assert.equal(await page.locator(".tourcard").count(), 0);

    // Dark on screen, but paper is white and credit and debit keep their inks in print.
    await page.goto(server.fixture);
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await page.emulateMedia({ media: "print" });
    const inks = await page.evaluate(() => [".val.cr", ".val.db"].map((s) => getComputedStyle(document.querySelector(s)).color)
      .concat([getComputedStyle(document.body).backgroundColor, getComputedStyle(document.querySelector(".topbar")).display]));
    assert.deepEqual(inks, ["rgb(31, 95, 75)", "rgb(168, 51, 44)", "rgb(255, 255, 255)", "none"]);
  });
});

test("screenshots of a shell page in light and dark", async () => {
  mkdirSync(SCREENSHOTS, { recursive: true });
  for (const theme of ["light", "dark"]) {
    await withPage(async (page) => {
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.goto(server.base + "/api/health");
      await page.evaluate((t) => localStorage.setItem("brelvik.theme", t), theme);
      await page.goto(server.fixture);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(SCREENSHOTS, `shell-${theme}.png`), fullPage: false });
      await page.goto(server.base + "/portfolio");
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(SCREENSHOTS, `empty-state-${theme}.png`), fullPage: true });
    });
  }
});
