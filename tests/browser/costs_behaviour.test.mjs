// The Costs and Behaviour pages against the real server: the sample eToro statement (a US-dollar
// account that copies and uses leverage), and an Australian-dollar account imported from a CSV
// through the mapping flow, which has neither and must never be told about US dollars.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { onBuiltPage, startServer, SCREENSHOTS } from "./harness.mjs";

before(() => mkdirSync(SCREENSHOTS, { recursive: true }));

const cells = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));

async function shoot(page, name) {
  await page.evaluate(() => document.querySelectorAll("section[id]").forEach((e) => e.classList.add("inview")));
  await page.waitForTimeout(800);  // the sections fade in
  await page.screenshot({ path: join(SCREENSHOTS, name), fullPage: true });
}

test("the sample eToro account: costs by category and closed positions by habit, in US dollars", async () => {
  const server = await startServer({ withAccount: true });
  try {
    await onBuiltPage(server.base, "/costs", "Costs", async (page) => {
      const labels = await cells(page, "#c-lines tbody td.sym");
      assert.ok(labels.includes("Overnight financing"), JSON.stringify(labels));
      assert.match(await page.textContent(".ledger"), /Total paidUS\$[\d,]+\.\d\d/);
      assert.match(await page.textContent(".ledger"), /of US\$[\d,]+ deposited/);
      // Shares add up to the whole, each to one decimal.
      const shares = (await cells(page, "#c-lines tbody td:nth-child(4)")).map((s) => parseFloat(s));
      assert.ok(Math.abs(shares.reduce((a, b) => a + b, 0) - 100) < 0.5, JSON.stringify(shares));
      assert.ok((await page.$$("#c-obs li")).length >= 2);
      await shoot(page, "costs-etoro.png");
    });
    await onBuiltPage(server.base, "/behaviour", "Behaviour", async (page) => {
      assert.deepEqual(await cells(page, "#b-own td.sym"), ["Your own trades", "Copied from others"]);
      assert.deepEqual(await cells(page, "#b-lev td.sym"), ["No leverage", "Leveraged"]);
      assert.match(await page.textContent("#b-hold"), /Median holding period [\d.]+ days\./);
      assert.match(await page.textContent("#b-obs"), /copied positions? netted/);
      await shoot(page, "behaviour-etoro.png");
    });
  } finally {
    await server.stop();
  }
});

// Deposits and a withdrawal, brokerage on every trade and a platform fee twice; VAS is sold twice
// (a name returned to), CBA once, held a day.
const AUD_CSV = [
  "Trade Date,Action,Ticker,Qty,Price,Charges,Total",
  "02/01/2023,Deposit,,,,,10000.00",
  "03/01/2023,Buy,VAS,100,90.50,9.95,9050.00",
  "15/02/2023,Buy,CBA,20,110.00,9.95,2200.00",
  "16/02/2023,Sell,CBA,20,105.00,9.95,2100.00",
  "20/03/2023,Sell,VAS,40,95.00,9.95,3800.00",
  "01/06/2023,Platform fee,,,,,12.00",
  "01/09/2023,Withdrawal,,,,,2000.00",
  "01/06/2024,Platform fee,,,,,12.00",
  "10/07/2024,Sell,VAS,30,97.00,9.95,2910.00",
].join("\n") + "\n";

test("a mapped AUD account: its own currency everywhere, one honest row where it has one group", async () => {
  const server = await startServer();
  try {
    await onBuiltPage(server.base, "/accounts", "Accounts", async (page) => {
      const reply = await page.evaluate(async (csv) => {
        const form = new FormData();
        form.append("file", new File([csv], "broker-aud.csv"));
        const up = await (await fetch("/api/upload", { method: "POST", body: form })).json();
        if (!up.needs_mapping) return up;
        const body = {
          temp: up.temp, file: up.file, profile: "", broker: "imported", currency: "AUD", account: "Broker AUD",
          dayfirst: true, price_divisor: 1, sell_is_negative: false,
          columns: { date: "Trade Date", side: "Action", symbol: "Ticker", quantity: "Qty", price: "Price",
                     fee: "Charges", total: "Total" },
        };
        const r = await fetch("/api/import/confirm", {
          method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
        });
        return r.json();
      }, AUD_CSV);
      assert.equal(reply.ok, true, JSON.stringify(reply));
      assert.equal(reply.imported, 9, JSON.stringify(reply));
    });

    await onBuiltPage(server.base, "/costs", "Costs", async (page) => {
      assert.doesNotMatch(await page.content(), /US\$/);
      assert.deepEqual(await cells(page, "#c-lines tbody td.sym"), ["Brokerage", "Platform fee"]);
      assert.deepEqual(await cells(page, "#c-lines tbody td:nth-child(3)"), ["A$49.75", "A$24.00"]);
      assert.equal(await page.textContent("#c-lines tfoot td:nth-child(3)"), "A$73.75");
      assert.match(await page.textContent(".ledger"), /of A\$10,000 deposited · A\$2,000 withdrawn/);
      assert.match(await page.textContent("#c-obs"), /A\$73\.75 in fees across 7 separate charges over 1\.52 years\./);
      assert.match(await page.textContent("#c-obs"), /The A\$2,000 withdrawn is not taken off what was deposited\./);
      await shoot(page, "costs-aud.png");
    });
    await onBuiltPage(server.base, "/behaviour", "Behaviour", async (page) => {
      assert.doesNotMatch(await page.content(), /US\$/);
      assert.deepEqual(await cells(page, "#b-own td.sym"), ["All your own trades"]);
      assert.deepEqual(await cells(page, "#b-lev td.sym"), ["No leverage"]);
      assert.deepEqual(await cells(page, "#b-hold td.sym"), ["under a week", "one to three months", "over a year"]);
      assert.deepEqual(await cells(page, "#b-rep td.sym"), ["Names you returned to", "Names you traded once"]);
      const obs = await page.textContent("#b-obs");
      assert.match(obs, /3 closed positions, all your own trades, netted/);
      assert.match(obs, /No closed position used leverage\./);
      assert.doesNotMatch(obs, /copied/);
      await shoot(page, "behaviour-aud.png");
    });
  } finally {
    await server.stop();
  }
});
