// The value-history explorer on the portfolio page, over a hand-written history.json: 84 weekly
// points from 2023-01-01 with a fall of 19.8% in March 2023, a recovery, and two deposits after
// the first, so a measured span has money going in as well as value changing.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

const WEEKS = 84;
const dates = [], value = [], deposited = [];
for (let k = 0; k < WEEKS; k++) {
  dates.push(new Date(Date.UTC(2023, 0, 1 + 7 * k)).toISOString().slice(0, 10));
  const fall = [1080, 1028.8, 950, 881.3, 866.3];
  value.push(k < 6 ? 1000 + 10 * k : k <= 10 ? fall[k - 6] : +(866.3 + (k - 10) * (1400 - 866.3) / (WEEKS - 11)).toFixed(2));
  deposited.push(dates[k] < "2023-07-01" ? 750 : dates[k] < "2024-03-01" ? 1000 : 1250);
}
const recovered = dates[value.findIndex((v, k) => k > 10 && v >= 1080)];
const history = {
  series: dates.map((date, k) => ({ date, value: value[k], realised: 1000, deposited: deposited[k] })),
  drawdown: { pct: -19.79, from: dates[6], to: dates[10], peak: 1080, trough: 866.3, recovered },
  reconciles: null,
};
const last = dates[WEEKS - 1];

let server;
before(async () => {
  server = await startServer({ withAccount: true });
  writeFileSync(join(server.root, "data", "history.json"), JSON.stringify(history));
});
after(async () => { await server.stop(); });

// What the chart draws now: its dates, its lines, its first pane's title and the marks on the first line.
const drawn = (page) => page.evaluate(() => {
  const o = V.get("cHist").getOption();
  return { x: o.xAxis[0].data, lines: o.series.map((s) => s.name), title: o.title[0].text,
           marks: ((o.series[0].markLine || {}).data || []).map((m) => m.xAxis) };
});
const note = (page) => page.textContent("#histRead .ronote");
const pressed = (page, attr) => page.$$eval(`[${attr}][aria-pressed="true"]`, (bs) => bs.map((b) => b.textContent));

test("the explorer reads the history three ways, at four resolutions, over any window", async () => {
  await onBuiltPage(server.base, "/portfolio", "Statement of account", async (page) => {
    const section = page.locator("#s-history");
    assert.equal(await section.locator("h2").textContent(), "Value over time");
    const toggles = await section.locator(".anntog").evaluateAll((bs) => bs.map((b) => [b.textContent, b.disabled, b.getAttribute("aria-pressed")]));
    assert.deepEqual(toggles, [["Policy rates (0 decisions)", true, "false"], ["Worst falls (1)", false, "true"],
                               ["Your decisions (none yet)", true, "false"]]);
    assert.doesNotMatch(await section.textContent(), /\.bat/);

    // Weekly draws every point, in the account's currency, with the fall marked at its trough.
    let d = await drawn(page);
    assert.deepEqual(d.x, dates);
    assert.deepEqual(d.lines, ["Value", "Realised equity", "Money in from bank", "Below peak"]);
    assert.equal(d.title, "ACCOUNT VALUE, US$");
    assert.deepEqual(d.marks, ["2023-03-12"]);
    assert.equal(await note(page), "84 points");
    assert.match(await page.textContent("#histRead .rovals"), /^Value\s*US\$1,400Realised equity\s*US\$1,000Money in from bank\s*US\$1,250Below peak\s*0\.0%$/);

    // Hovering reads the point under the pointer into the strip; leaving the chart returns to the latest.
    await page.locator("#cHist").scrollIntoViewIfNeeded();
    const bounds = await page.locator("#cHist").boundingBox();
    await page.mouse.move(bounds.x + bounds.width / 2, bounds.y + bounds.height * 0.3);
    const hovered = await page.textContent("#histRead .rowhen");
    assert.ok(dates.includes(hovered) && hovered > "2023-06-01" && hovered < "2024-03-01", hovered);
    await page.mouse.move(bounds.x + bounds.width / 2, bounds.y - 40);
    assert.equal(await page.textContent("#histRead .rowhen"), last);

    // Coarser resolutions keep the last point of each month, quarter or year, never a blend.
    const lastOf = (key) => dates.filter((x, k) => k === WEEKS - 1 || key(dates[k + 1]) !== key(x));
    const quarter = (x) => x.slice(0, 4) + Math.floor((+x.slice(5, 7) - 1) / 3);
    for (const [button, want] of [["Monthly", lastOf((x) => x.slice(0, 7))], ["Quarterly", lastOf(quarter)],
                                  ["Yearly", ["2023-12-31", last]]]) {
      await page.click(`[data-hres]:text-is('${button}')`);
      d = await drawn(page);
      assert.deepEqual(d.x, want, button);
      assert.equal(await note(page), `${want.length} points`);
    }
    // The first quarter of 2024 is its last Sunday in March. The fall comes before the first drawn
    // point (the end of its quarter), so there is nothing to snap its mark to.
    await page.click("[data-hres]:text-is('Quarterly')");
    d = await drawn(page);
    assert.ok(d.x.includes("2024-03-31") && !d.x.some((x) => x > "2024-01-01" && x < "2024-03-31"), d.x.join(" "));
    assert.deepEqual(d.marks, []);
    await page.click("[data-hres]:text-is('Weekly')");

    // Presets set the date fields from the last date (2024-08-04), never before the first.
    for (const [button, start] of [["1 year", "2023-08-04"], ["This FY", "2024-07-01"], ["5 years", dates[0]]]) {
      await page.click(`[data-hper]:text-is('${button}')`);
      assert.deepEqual([await page.inputValue("#histFrom"), await page.inputValue("#histTo")], [start, last], button);
      assert.deepEqual((await drawn(page)).x, dates.filter((x) => x >= start), button);
    }
    await page.click("[data-hper]:text-is('1 year')");
    assert.deepEqual((await drawn(page)).marks, [], "a fall outside the window is not marked");
    await page.fill("#histFrom", "2023-03-01");
    await page.fill("#histTo", "2023-06-30");
    await page.dispatchEvent("#histTo", "change");
    d = await drawn(page);
    assert.deepEqual(d.x, dates.filter((x) => x >= "2023-03-01" && x <= "2023-06-30"));
    assert.deepEqual(d.marks, ["2023-03-12"]);
    assert.deepEqual(await pressed(page, "data-hper"), []);
    await page.click("#histReset");
    assert.deepEqual(await pressed(page, "data-hper"), ["All"]);
    assert.equal((await drawn(page)).x.length, WEEKS);

    // The other two readings: growth over the money in, and return on it.
    await page.click("[data-hmode]:text-is('Net growth')");
    d = await drawn(page);
    assert.deepEqual([d.lines, d.title], [["Net growth", "Below peak"], "NET GROWTH, US$"]);
    assert.match(await page.textContent("#histBlurb"), /^Value minus the money that came from your bank\./);
    assert.match(await page.textContent("#histRead .rovals"), /^Net growth\s*US\$150Below peak/);
    await page.click("[data-hmode]:text-is('Return %')");
    d = await drawn(page);
    assert.deepEqual([d.lines, d.title], [["Return on money in", "Below peak"], "RETURN ON MONEY IN, %"]);
    assert.match(await page.textContent("#histRead .rovals"), /^Return on money in\s*\+12\.0%/);

    // Zoomed in, the note names the dates shown.
    await page.evaluate(() => V.get("cHist").dispatchAction({ type: "dataZoom", start: 50, end: 100 }));
    assert.match(await note(page), /^showing 2023-\d\d-\d\d → 2024-08-04$/);
  });
});

test("a dragged span is measured in money, and the chart survives a theme switch", async () => {
  await onBuiltPage(server.base, "/portfolio", "Statement of account", async (page) => {
    await page.click("#histMeasure");
    assert.equal(await page.getAttribute("#histMeasure", "aria-pressed"), "true");
    // From the peak before the fall (index 6) to the first point of 2024, backwards as a drag may be.
    const to = dates.indexOf("2024-01-07");
    await page.evaluate((range) => V.get("cHist").dispatchAction({ type: "brush",
      areas: [{ brushType: "lineX", xAxisIndex: 0, coordRange: range }] }), [to, 6]);
    assert.equal(await page.isVisible("#histOut"), true);
    const cells = await page.$$eval("#histGrid .bg1", (cs) => cs.map((c) => [c.querySelector(".l").textContent, c.querySelector(".v").textContent]));
    const change = Math.round(value[to] - 1080);
    assert.deepEqual(cells, [
      ["period", "329 days"],
      ["value", `US$1,080 → US$${value[to].toLocaleString("en-US", { maximumFractionDigits: 0 })}`],
      ["change", (change < 0 ? "−" : "+") + "US$" + Math.abs(change)],
      ["money in", "+US$250"],
      ["growth", (change - 250 < 0 ? "−" : "+") + "US$" + Math.abs(change - 250)],
      ["deepest fall", "−19.8%"],
    ]);
    assert.match(await page.textContent("#histText"),
                 /^2023-02-12 to 2024-01-07, 0\.9 years\. Growth is the change in value less the money you put in .* the figure built to answer that\.$/);
    assert.equal(await page.innerHTML("#histText b:first-child"), "2023-02-12");

    // The same span twice over is nothing to measure; clear hides the box and disarms.
    await page.click("#histClear");
    assert.equal(await page.isVisible("#histOut"), false);
    assert.equal(await page.getAttribute("#histMeasure", "aria-pressed"), "false");

    // A theme switch rebuilds the chart in the new colours with everything the reader chose.
    await page.click("[data-hres]:text-is('Monthly')");
    const ink = () => page.evaluate(() => V.get("cHist").getOption().series[0].lineStyle.color);
    const before = await ink();
    await page.click("#theme");
    await page.waitForFunction((old) => V.get("cHist").getOption().series[0].lineStyle.color !== old, before);
    const d = await drawn(page);
    assert.equal(d.x.length, new Set(dates.map((x) => x.slice(0, 7))).size);
    assert.deepEqual(d.marks, ["2023-02-26"], "on the last drawn point on or before the trough");

    mkdirSync(SCREENSHOTS, { recursive: true });
    await page.click("#histMeasure");
    await page.evaluate(() => V.get("cHist").dispatchAction({ type: "brush",
      areas: [{ brushType: "lineX", xAxisIndex: 0, coordRange: [2, 12] }] }));
    // Sections fade in as they are scrolled to, and the sticky bars would sit across a tall capture.
    await page.evaluate(() => document.querySelectorAll("body *").forEach((e) => {
      if (e.matches("section[id]")) e.classList.add("inview");
      if (/sticky|fixed/.test(getComputedStyle(e).position)) e.style.position = "static";
    }));
    await page.locator("#s-history").screenshot({ path: join(SCREENSHOTS, "portfolio-history.png") });
  });
});

test("the mode, resolution and layers come back on reload, and an unknown mode opens as value", async () => {
  await onBuiltPage(server.base, "/portfolio", "Statement of account", async (page) => {
    await page.click("[data-hmode]:text-is('Return %')");
    await page.click("[data-hres]:text-is('Quarterly')");
    await page.click(".anntog:text-is('Worst falls (1)')");
    assert.deepEqual((await drawn(page)).marks, []);
    await page.reload();
    await page.waitForSelector("#cHist svg");
    assert.deepEqual([await pressed(page, "data-hmode"), await pressed(page, "data-hres")], [["Return %"], ["Quarterly"]]);
    assert.equal(await page.getAttribute(".anntog:text-is('Worst falls (1)')", "aria-pressed"), "false");
    const d = await drawn(page);
    assert.deepEqual([d.title, d.marks], ["RETURN ON MONEY IN, %", []]);

    await page.evaluate(() => localStorage.setItem("brelvik.histmode", "drawdown"));
    await page.reload();
    await page.waitForSelector("#cHist svg");
    assert.deepEqual(await pressed(page, "data-hmode"), ["Value & money in"]);
    assert.equal((await drawn(page)).title, "ACCOUNT VALUE, US$");
  });
});
