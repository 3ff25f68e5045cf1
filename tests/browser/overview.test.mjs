// The overview as "/" on the real server: a newcomer is offered the ways in and the sample
// account's button fills it; an owner with an account and warm caches (written as the market,
// economy, policy and annotations builds write them) sees every section, and "Mark as seen"
// turns "What changed" quiet.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, withWatchedPage } from "./harness.mjs";

const SHOTS = process.env.BRELVIK_SHOTS || "/tmp/home-shots";
before(() => mkdirSync(SHOTS, { recursive: true }));

const DAY = 86400000;
const isoIn = (days) => new Date(Date.now() + days * DAY).toISOString().slice(0, 10);
const stamp = () => new Date().toISOString().slice(0, 19) + "Z";

function writeCaches(root) {
  const data = join(root, "data");
  mkdirSync(data, { recursive: true });
  const cache = (name, body) => writeFileSync(join(data, name), JSON.stringify({ fetched_at: stamp(), data: body }));
  cache("sentiment_cache.json", {
    ok: true, generated_iso: "2026-05-01 09:00",
    cnn: { score: 12, rating: "extreme fear" }, crypto: { score: 58, rating: "greed" }, areas: [],
  });
  cache("economy_cache.json", {
    ok: true, generated_iso: "2026-05-01 09:00",
    us_curve: { asof: "2026-04-30", points: [{ label: "2 Yr", years: 2, yield: 3.9 }, { label: "10 Yr", years: 10, yield: 4.31 }] },
    au: { curve: { asof: "", points: [] }, series: [{ label: "Inflation, year-ended", value: 3.4, unit: "%", dp: 1, asof: "Mar 2026", table: "G1" }], errors: [] },
    cash_rate: { error: "no value" }, growth: {}, eu: { curve: { asof: "", points: [] }, series: [] }, us_macro: { series: [] },
    markets: [{ label: "AUD/USD", ticker: "AUDUSD=X", group: "Currencies", dp: 4, price: 0.6512, r1m: null, r3m: -1.25, r12m: null, asof: "2026-04-30" }],
    equity: {}, regions: [],
  });
  cache("policy_cache.json", {
    ok: true, generated_iso: "2026-05-01 09:00",
    cash_rate: { value: 3.85, asof: "2026-04-01", url: "", since: "2026-02-17" },
    schedule: { rba: { url: "", dates: [isoIn(-2), isoIn(9), isoIn(51)] }, fomc: { url: "", dates: [isoIn(16), isoIn(58)] } },
    feeds: [], releases: { ok: false, errors: ["not fetched"] },
  });
  cache("annotations_cache.json", { rba: { ok: false, error: "not fetched" }, fed: { ok: true, latest: 4.5 } });
}

// A page of the server with script and console errors collected, its tours already seen.
async function browse(server, fn) {
  await withWatchedPage(async (page) => {
    await page.goto(server.base + "/api/health");
    await page.evaluate(() => ["overview", "", "portfolio"].forEach((k) => localStorage.setItem("brelvik.tour.v1." + k, "1")));
    await fn(page);
  });
}

async function shoot(page, name) {
  await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
  await page.waitForTimeout(600);  // the sections fade in
  await page.screenshot({ path: join(SHOTS, name), fullPage: true });
}

// "/" once built: a first visit may be the building page, which reloads itself.
async function home(page, base, text) {
  await page.goto(base + "/");
  await page.waitForSelector(`text=${text}`, { timeout: 120000 });
  await page.waitForLoadState("load");
}

test("a newcomer is offered the ways in, and the sample account fills the overview", async () => {
  const server = await startServer();
  try {
    await browse(server, async (page) => {
      await home(page, server.base, "Nothing to show yet");
      assert.equal(await page.textContent("h1"), "Overview");
      assert.equal(await page.locator("a[href='accounts.html']").first().count(), 1);
      assert.ok((await page.locator("#w-now a[href='markets.html']").count()) === 1);
      assert.equal(await page.locator("#o-changed").count(), 0);
      await shoot(page, "overview-newcomer.png");

      const offer = page.locator("button[data-sample='load']");
      await Promise.all([page.waitForURL(/\/portfolio\.html$/, { timeout: 60000 }), offer.click()]);
      await home(page, server.base, "Where you stand");
      assert.doesNotMatch(await page.textContent("body"), /Nothing to show yet/);
      assert.match(await page.textContent("#o-you"), /Paid in from bank/);
      await shoot(page, "overview-sample.png");
    });
  } finally {
    await server.stop();
  }
});

test("an owner with warm caches sees every section, and marking as seen quiets what changed", async () => {
  const server = await startServer({ withAccount: true });
  try {
    writeCaches(server.root);
    await browse(server, async (page) => {
      await home(page, server.base, "Where you stand");
      for (const id of ["o-changed", "o-you", "o-markets", "o-next", "o-read"])
        assert.equal(await page.locator(`section#${id}`).count(), 1, id);
      assert.match(await page.textContent("#o-changed"), /this is the first look/);
      const markets = await page.textContent("#o-markets");
      assert.match(markets, /US equity mood/);
      assert.match(markets, /\+41 bp/);
      assert.match(markets, /0\.6512/);
      const next = await page.textContent("#o-next");
      assert.match(next, /in 9 days/);
      assert.doesNotMatch(next, /-2 days|in -/);
      assert.match(next, /3\.85%/);
      assert.match(await page.textContent("#o-read"), /Market →/);
      await shoot(page, "overview-owner.png");

      const mark = page.locator("button[data-seen='mark']");
      await mark.scrollIntoViewIfNeeded();
      await Promise.all([page.waitForEvent("load"), mark.click()]);
      await page.waitForSelector("text=Nothing moved enough to be worth mentioning", { timeout: 30000 });
      await shoot(page, "overview-seen.png");
    });
    const watch = await (await fetch(server.base + "/api/watch")).json();
    assert.equal(watch.first_visit, false);
    assert.equal(watch.n_changes, 0);
    assert.equal((await fetch(server.base + "/api/seen")).status, 405);
  } finally {
    await server.stop();
  }
});
