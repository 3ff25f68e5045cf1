// The policy page built by the real server from stand-ins for the banks' and agencies' pages and
// feeds (the files the C++ tests read, in each service's own layout, with their dates moved so
// the scheduled ones lie ahead of today), one of the feeds hostile; then with nothing reachable.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

const FIXTURES = resolve(dirname(fileURLToPath(import.meta.url)), "../fixtures");
const text = (name) => readFileSync(join(FIXTURES, name), "utf8");
const DAY = 86400000;
const today = new Date();
const year = today.getUTCFullYear();

// The calendars' years moved so their meetings are this year's and next year's.
const yearsAhead = (page) => page.replace(/2027/g, String(year + 1)).replace(/2026/g, String(year));
// The ABS releases moved by whole days so they fall in the next four months.
function releasesAhead(page) {
  const shift = Math.round((Date.UTC(year, today.getUTCMonth(), today.getUTCDate()) - Date.UTC(2026, 5, 26)) / DAY);
  return page.replace(/datetime="(\d{4})-(\d{2})-(\d{2})/g, (all, y, m, d) => {
    const when = new Date(Date.UTC(+y, +m - 1, +d));
    if (when.getUTCMonth() !== +m - 1) return all;  // an impossible date stays impossible
    return 'datetime="' + new Date(when.getTime() + shift * DAY).toISOString().slice(0, 10);
  });
}

const ANSWERS = {
  "/statistics/cash-rate/": ["text/html", () => text("policy/rba_cash_rate.html")],
  "/schedules-events/": ["text/html", () => text("policy/rba_schedules_events.html").replace(/2026/g, String(year + 1))],
  "/rss/rss-cb-media-releases.xml": ["application/rss+xml", () => text("policy/rba_media_releases.xml")],
  "/monetarypolicy/fomccalendars.htm": ["text/html", () => yearsAhead(text("annotations/fomccalendars.htm"))],
  "/feeds/press_all.xml": ["application/rss+xml", () => text("policy/fed_press_all.xml")],
  "/rss/press.html": ["application/rss+xml", () => text("policy/hostile.xml")],
  "/en/rss/whatsnew.xml": ["application/rdf+xml", () => text("policy/boj_whatsnew.xml")],
  "/rss.xml": ["application/rss+xml", () => text("policy/treasury_ministers.xml")],
  "/release-calendar/future-releases": ["text/html", () => releasesAhead(text("releases/abs_future_releases.html"))],
};

let standIn, server;
before(async () => {
  standIn = createServer((req, res) => {
    const answer = ANSWERS[new URL(req.url, "http://x").pathname];
    req.resume();
    if (!answer) { res.writeHead(404); return res.end(); }
    res.writeHead(200, { "Content-Type": answer[0] });
    res.end(answer[1]());
  });
  await new Promise((r) => standIn.listen(0, "127.0.0.1", r));
  const at = `http://127.0.0.1:${standIn.address().port}`;
  const env = {};
  for (const id of ["RBA", "FED", "ECB", "BOJ", "AU_TREASURY", "ABS"]) env["BRELVIK_SERVICE_" + id] = at;
  server = await startServer({ withAccount: true, env });
});
after(async () => {
  await server.stop();
  await new Promise((r) => standIn.close(r));
});

const shoot = async (page, name) => {
  await page.evaluate(() => document.querySelectorAll("section").forEach((e) => e.classList.add("inview")));
  await page.screenshot({ path: join(SCREENSHOTS, name), fullPage: true });
};

test("rates, schedules, what is due, the owner's exposure and the releases, from the sources' own pages", async () => {
  await onBuiltPage(server.base, "/policy", "Policy watch", async (page) => {
    assert.deepEqual(await page.$$eval("section[id^='p-']", (ss) => ss.map((s) => s.id)),
                     ["p-rates", "p-sched", "p-cal", "p-exposure", "p-feed"]);
    assert.match(await page.textContent("#p-rates"), /RBA cash rate target\s*3\.60%/);

    // Both banks' meetings are read from their calendars, all of them ahead of today.
    const sched = await page.textContent("#p-sched");
    assert.match(sched, /RBA monetary policy decision/);
    assert.match(sched, /FOMC meeting/);
    assert.doesNotMatch(sched, /could not be read/);

    // What is due: releases and decisions with their day counts; no "expected" column.
    const cal = await page.textContent("#p-cal");
    assert.match(cal, /There is no "expected" column, on purpose/);
    assert.match(cal, /Consumer Price Index/);
    assert.match(cal, /(today|in \d+ days)/);

    // The sample account's holdings weigh each domain; the currency sentence fits the account.
    const exposure = await page.textContent("#p-exposure");
    assert.match(exposure, /AUD\/USD translation/);
    assert.doesNotMatch(exposure, /eToro/);

    // A hostile feed is shown as harmless text: no script link, no element from a title.
    const feed = await page.locator("#p-feed");
    assert.equal(await feed.locator("a[href^='javascript:' i]").count(), 0);
    assert.equal(await feed.locator("img").count(), 0);
    assert.ok((await feed.locator("li").count()) > 5);
    for (const href of await feed.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href"))))
      assert.match(href, /^https?:\/\//);
    await shoot(page, "policy-fixtures.png");
  });
});

test("with nothing reachable the page says so and nothing else", async () => {
  const offline = await startServer({ withAccount: true });
  try {
    await onBuiltPage(offline.base, "/policy", "Policy watch", async (page) => {
      assert.match(await page.textContent("body"), /Unavailable\s*No policy source could be reached\./);
      assert.equal(await page.locator("#p-rates").count(), 0);
      await shoot(page, "policy-offline.png");
    });
  } finally {
    await offline.stop();
  }
});
