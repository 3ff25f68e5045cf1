/* The statement of account in the browser: its charts, drawn from the `PF` payload through the
   chart runtime, and the controls that make the page answer back. The charts need the chart
   library and the runtime; the view toggle, the sortable tables and the rebalancing arithmetic
   do not, so a copy of the page opened from disk keeps them. Nothing here works out a figure the
   server did not, except what the reader asks for: a rebalancing target, the value history read
   as growth, return or fall below its peak, and a measured period of it.
   Every key of `PF` read here is described (what it holds, its units, when it is null) beside the
   renderer that writes it, build_payload in app/pages/portfolio_page_payload.cpp. Every figure is
   written through the shell's `Num`, so it reads as the server would print it. */
(function () {
  "use strict";
  var PF = window.PF || {};
  var V = window.V;
  var drawing = !!(V && window.echarts);
  var doc = document;
  var DASH = "\u2014";
  var SYM = typeof PF.sym === "string" ? PF.sym : "";
  var COLS = Array.isArray(PF.cols) ? PF.cols : [];
  var STREAMS = ["SHARES", "CRYPTO", "CFD"];

  var $ = Base.$, esc = Base.esc;
  function each(list, fn) { Array.prototype.forEach.call(list, fn); }
  function load(key) { try { return window.localStorage.getItem(key); } catch (e) { return null; } }
  function keep(key, value) { try { window.localStorage.setItem(key, value); } catch (e) { /* the default next time */ } }
  function num(v) { return typeof v === "number" && isFinite(v); }
  // The page's palette for holdings, in order; the credit ink when the page sent none.
  function colour(T, i) { return COLS.length ? COLS[i % COLS.length] : T.credit; }
  function round2(v) { return Num.round(v, 2); }
  function share(v, total) { return total > 0 && num(v) ? v / total * 100 : 0; }

  // The formats of the page (the shell's `Num` is defined once the page has been read, before any
  // of these is called): a figure with grouping and `dp` decimals (none unless given), a
  // percentage with one, and an amount in the account's currency after its sign ("A$1,234.50",
  // "−A$7.25", "+A$33.33" when `plus`).
  function grouped(v, dp) { return Num.figure(v, { dp: dp || 0 }); }
  function pct(v) { return Num.figure(v, { dp: 1, post: "%" }); }
  function cash(v, dp, plus) { return Num.figure(v, { dp: dp || 0, pre: SYM, plus: !!plus }); }
  function streamColour(T, s, i) { return PF.col && PF.col[s] ? PF.col[s] : colour(T, i); }
  function streamLabel(s) { return PF.lab && PF.lab[s] ? PF.lab[s] : s; }
  function present(map) { return STREAMS.filter(function (s) { return map && Array.isArray(map[s]); }); }

  /* ---- Current positions or full history ---- */

  var tabs = [$("tab-now"), $("tab-all")].filter(Boolean);
  function setView(view, store) {
    each(doc.querySelectorAll("[data-scope]"), function (el) { el.hidden = el.getAttribute("data-scope") !== view; });
    tabs.forEach(function (t) { t.setAttribute("aria-selected", t.getAttribute("data-view") === view ? "true" : "false"); });
    var hint = $("viewHint");
    if (hint && PF.hints && typeof PF.hints[view] === "string") hint.textContent = PF.hints[view];
    // A chart laid out while its block was hidden measured zero width.
    if (drawing) each(doc.querySelectorAll("[data-scope=\"" + view + "\"]"), function (el) { V.shown(el); });
    if (store) keep("brelvik.view", view);
  }
  tabs.forEach(function (t) {
    t.addEventListener("click", function () { setView(t.getAttribute("data-view") === "all" ? "all" : "now", true); });
  });
  // Before any chart is drawn, so the charts of the starting view draw at their real width.
  if (tabs.length) setView(load("brelvik.view") === "all" ? "all" : "now", false);

  /* ---- Sortable tables ---- */

  var collator = window.Intl && Intl.Collator ? new Intl.Collator() : null;
  function asNumber(text) {
    var s = text.replace(/,/g, "").replace(/%/g, "").replace(/\u2212/g, "-").replace(/[^0-9.eE+\-]/g, "");
    if (s === "") return null;
    var n = Number(s);
    return isFinite(n) ? n : null;
  }
  function compare(a, b) {
    var x = asNumber(a), y = asNumber(b);
    if (x !== null && y !== null) return x - y;
    return collator ? collator.compare(a, b) : a.localeCompare(b);
  }
  function cellText(row, col) {
    var cell = row.cells[col];
    return cell ? cell.textContent.trim() : "";
  }
  function sortBody(table, col, asc) {
    each(table.tBodies, function (body) {
      var rows = Array.prototype.slice.call(body.rows);
      var keyed = rows.map(function (r) { return { row: r, text: cellText(r, col) }; });
      keyed.sort(function (a, b) { var d = compare(a.text, b.text); return asc ? d : -d; });
      keyed.forEach(function (k) { body.appendChild(k.row); });
    });
  }
  function mark(th, arrow, order) {
    var old = th.querySelector(".sortmark");
    if (old) old.parentNode.removeChild(old);
    if (!arrow) { th.removeAttribute("aria-sort"); return; }
    var m = doc.createElement("span");
    m.className = "sortmark";
    m.setAttribute("aria-hidden", "true");
    m.textContent = " " + arrow;
    th.appendChild(m);
    th.setAttribute("aria-sort", order);
  }
  each(doc.querySelectorAll("table.sortable"), function (table) {
    if (!table.tHead || !table.tHead.rows.length) return;
    var heads = Array.prototype.slice.call(table.tHead.rows[0].cells);
    var state = { col: -1, asc: false };
    heads.forEach(function (th, col) {
      function sort() {
        state.asc = state.col === col && !state.asc;
        state.col = col;
        sortBody(table, col, state.asc);
        heads.forEach(function (h) {
          if (h === th) mark(h, state.asc ? "\u2191" : "\u2193", state.asc ? "ascending" : "descending");
          else mark(h, "", "");
        });
      }
      th.tabIndex = 0;
      th.addEventListener("click", sort);
      th.addEventListener("keydown", function (e) {
        if (e.key === "Enter" || e.key === " ") { e.preventDefault(); sort(); }
      });
    });
  });

  /* ---- Rebalancing ---- */

  // A target is a share of the whole portfolio; a trade below SMALL_TRADE (in the account's
  // currency) is one that spread and brokerage weigh on.
  var LOWEST = 0, HIGHEST = 100, SMALL_TRADE = 25;
  var rebal = PF.rebal;
  if (rebal && Array.isArray(rebal.rows) && rebal.rows.length && num(rebal.total) && $("rbGo")) {
    var out = $("rbOut"), grid = $("rbGrid"), text = $("rbText"), pick = $("rbSym"), target = $("rbPct");
    var el = function (tag, cls, content) {
      var e = doc.createElement(tag);
      if (cls) e.className = cls;
      if (content !== undefined) e.textContent = content;
      return e;
    };
    var clear = function () {
      while (grid.firstChild) grid.removeChild(grid.firstChild);
      while (text.firstChild) text.removeChild(text.firstChild);
    };
    var cell = function (label, value) {
      var c = el("div", "bg1");
      c.appendChild(el("span", "l", label));
      c.appendChild(el("span", "v", value));
      grid.appendChild(c);
    };
    var work = function () {
      var row = null;
      rebal.rows.forEach(function (r) { if (!row && r.symbol === pick.value) row = r; });
      if (!row || !num(row.mkt)) return;
      clear();
      out.hidden = false;
      var p = parseFloat(target.value);
      if (!(p >= LOWEST && p <= HIGHEST)) {
        text.textContent = "A target share has to be between " + LOWEST + " and " + HIGHEST + " per cent.";
        return;
      }
      var m = row.mkt, c = row.cost, u = row.units, T = rebal.total, rest = 0;
      rebal.rows.forEach(function (r) { if (r !== row && num(r.mkt)) rest += r.mkt; });
      // Everything not named keeps its dollars; at 100% the rest would go to nothing, which is a
      // liquidation rather than a rebalance, and the division would be by zero.
      var total = p === 100 ? m : rest / ((100 - p) / 100);
      var delta = round2(total * p / 100 - m);
      var now = m / T * 100;
      var side = delta > 0 ? "Buy" : delta < 0 ? "Sell" : "Hold";
      var size = Math.abs(delta);
      cell("action", side);
      cell("amount", cash(size, 2));
      cell("units", num(u) && u !== 0 && m !== 0 ? grouped(size / (m / u), 4) : DASH);
      cell("now", pct(now));
      cell("after", pct(p));
      cell("portfolio", grouped(T, 2) + " \u2192 " + grouped(total, 2));

      text.appendChild(el("b", "", side + " " + cash(size, 2) + " of " + row.symbol));
      var words = ", taking it from " + pct(now) + " to " + pct(p) + " of a portfolio that would then be worth " +
        cash(total, 2) + ". Everything you did not name keeps its current value.";
      text.appendChild(doc.createTextNode(words));
      if ((side === "Sell" && p > now) || (side === "Buy" && p < now)) {
        text.appendChild(doc.createTextNode(" "));
        text.appendChild(el("b", "", "Note:"));
        text.appendChild(doc.createTextNode(" this is a " + side.toLowerCase() + " even though the target is " +
          (p > now ? "higher" : "lower") + " than the current share \u2014 because the total it is a percentage of moves too."));
      }
      var tail = "";
      if (side !== "Hold" && size < SMALL_TRADE)
        tail += " At under " + cash(SMALL_TRADE) + " this is below the point where spread and brokerage stop mattering.";
      if (side === "Sell" && m !== 0 && num(c)) {
        // The part of the holding sold realises the same part of its gain or loss against cost.
        var realised = round2(size / m * (m - c));
        tail += " Against cost that would realise " + cash(realised, 2, true) +
          ". That is arithmetic, not a tax figure: what it costs depends on which parcels go and on the characterisation " +
          "question in the tax report.";
      }
      if (tail) text.appendChild(doc.createTextNode(tail));
    };
    $("rbGo").addEventListener("click", work);
    target.addEventListener("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); work(); }
    });
    if ($("rbClear")) $("rbClear").addEventListener("click", function () { clear(); out.hidden = true; });
  }

  /* ---- Another fund against the same deposits ---- */

  var bench = PF.bench && Array.isArray(PF.bench.l) && Array.isArray(PF.bench.v) ? PF.bench : null;
  var benchGo = $("benchGo"), benchTicker = $("benchTicker"), benchNote = $("benchNote"), benchBody = $("benchbody");
  function signClass(v) { return num(v) && v > 0 ? "cr" : num(v) && v < 0 ? "db" : ""; }
  function benchCell(tr, html, v) {
    var td = doc.createElement("td");
    td.innerHTML = html;
    var c = signClass(v);
    if (c) td.className = c;
    tr.appendChild(td);
  }
  function money2(v, plus) { return num(v) ? Num.figure(v, { dp: 2, plus: !!plus }) : DASH; }
  function compareFund() {
    var ticker = String(benchTicker.value || "").trim().toUpperCase();
    if (!ticker) { benchTicker.focus(); return; }
    benchNote.textContent = "valuing " + ticker + "\u2026";
    benchGo.disabled = true;
    fetch("/api/bench?t=" + encodeURIComponent(ticker), { credentials: "same-origin", cache: "no-store" }).then(function (r) {
      return r.json();
    }).then(function (reply) {
      if (!reply || reply.ok !== true) {
        benchNote.textContent = reply && typeof reply.error === "string" && reply.error ? reply.error : "Could not be valued.";
        return;
      }
      benchNote.textContent = "";
      benchTicker.value = "";
      var tr = doc.createElement("tr");
      benchCell(tr, esc(reply.name) + " <span class=\"mute\">" + esc(reply.ticker) + "</span>");
      benchCell(tr, money2(reply.final_aud));
      benchCell(tr, money2(reply.gain_aud, true), reply.gain_aud);
      benchCell(tr, num(reply.gain_pct) ? Num.figure(reply.gain_pct, { dp: 1, post: "%", plus: true }) : DASH, reply.gain_pct);
      benchCell(tr, num(reply.xirr) ? Num.figure(reply.xirr * 100, { dp: 2, post: "%/yr", plus: true }) : DASH, reply.xirr);
      benchCell(tr, money2(reply.vs_actual_aud, true), reply.vs_actual_aud);
      benchBody.appendChild(tr);
      // The chart takes the fund as one more bar.
      if (bench && num(reply.final_aud)) {
        bench.l.push(String(reply.ticker));
        bench.v.push(round2(reply.final_aud));
        var box = $("cBench");
        if (box && V && V.get("cBench")) V.shown(box);
      }
    }, function () {
      benchNote.textContent = "The request failed.";
    }).then(function () { benchGo.disabled = false; });
  }
  if (benchGo && benchTicker && benchNote && benchBody) {
    benchGo.addEventListener("click", compareFund);
    benchTicker.addEventListener("keydown", function (e) {
      if (e.key === "Enter") { e.preventDefault(); compareFund(); }
    });
  }

  /* ---- Charts ---- */

  if (!drawing) return;

  function axisTooltip(lines) {
    return {
      trigger: "axis",
      formatter: function (ps) {
        if (!ps || !ps.length) return "";
        return esc(ps[0].axisValueLabel) + lines(ps);
      }
    };
  }
  function line(p, value) { return "<br>" + p.marker + esc(p.seriesName) + "\u00A0 " + value; }
  function legendStyle(T) {
    return {
      textStyle: { color: T.ink2, fontFamily: T.mono, fontSize: 11 }, pageTextStyle: { color: T.ink3 },
      pageIconColor: T.ink2, pageIconInactiveColor: T.rule2, itemWidth: 9, itemHeight: 9, icon: "rect"
    };
  }
  function slider(T) {
    return {
      type: "slider", height: 18, bottom: 6, borderColor: T.rule2, fillerColor: T.livebg,
      backgroundColor: "transparent", textStyle: { color: T.ink3, fontFamily: T.mono, fontSize: 10 },
      dataBackground: { lineStyle: { color: T.rule2 }, areaStyle: { color: T.rule } },
      selectedDataBackground: { lineStyle: { color: T.ink3 }, areaStyle: { color: T.rule2 } },
      handleStyle: { color: T.panel, borderColor: T.ink3 }, moveHandleStyle: { color: T.rule2 },
      emphasis: { handleStyle: { borderColor: T.ink }, moveHandleStyle: { color: T.ink3 } }
    };
  }
  var moneyAxis = { axisLabel: { formatter: function (v) { return grouped(v, 0); } } };

  // The ring is sized from the box so that it never runs into an edge beside the legend.
  function donut(scope) {
    var comp = (PF[scope] || {}).comp || {};
    var labels = Array.isArray(comp.l) ? comp.l : [], values = Array.isArray(comp.v) ? comp.v : [];
    if (!labels.length) return;
    var total = values.reduce(function (s, v) { return s + (num(v) ? v : 0); }, 0);
    V.chart("cComp-" + scope, function (T, c) {
      var w = c.getWidth(), h = c.getHeight();
      var radius = ["56%", "84%"], centre = ["33%", "50%"];
      if (w >= 200 && h >= 120) {
        var cx = (w - 110) / 2, R = Math.min(cx - 6, h / 2 - 8);
        radius = [Math.round(R * 2 / 3), Math.round(R)];
        centre = [Math.round(cx), Math.round(h / 2)];
      }
      return V.merge(V.base(T), {
        tooltip: {
          trigger: "item",
          formatter: function (p) {
            return esc(p.name) + "<br>" + cash(p.value, 2) + "\u00A0 \u00B7 " + pct(share(p.value, total));
          }
        },
        legend: V.merge(legendStyle(T), { type: "scroll", orient: "vertical", right: 0, top: "middle", bottom: 8 }),
        series: [{
          type: "pie", radius: radius, center: centre, label: { show: false }, labelLine: { show: false },
          itemStyle: { borderColor: T.paper, borderWidth: 2 },
          emphasis: { scale: true, scaleSize: 4 },
          data: labels.map(function (l, i) { return { name: String(l), value: values[i], itemStyle: { color: colour(T, i) } }; })
        }]
      });
    });
  }

  function deployed(scope) {
    var b = PF[scope] || {}, labels = Array.isArray(b.cumL) ? b.cumL : [], cum = b.cum || {};
    var streams = present(cum);
    if (!labels.length || !streams.length) return;
    V.chart("cCum-" + scope, function (T) {
      return V.merge(V.base(T), {
        grid: { bottom: 36 },
        tooltip: axisTooltip(function (ps) {
          return ps.map(function (p) { return line(p, cash(p.value, 0)); }).join("");
        }),
        xAxis: V.xAxis(T, { data: labels }),
        yAxis: V.yAxis(T, moneyAxis),
        dataZoom: [{ type: "inside", zoomOnMouseWheel: true, moveOnMouseMove: true }, slider(T)],
        series: streams.map(function (s, i) {
          var ink = streamColour(T, s, i);
          return {
            name: streamLabel(s), type: "line", data: cum[s], showSymbol: false, itemStyle: { color: ink },
            lineStyle: { color: ink, width: 2, type: s === "CFD" ? [5, 3] : s === "CRYPTO" ? [2, 2] : "solid" }
          };
        })
      });
    });
  }

  function byYear(scope) {
    var b = PF[scope] || {}, labels = Array.isArray(b.fyL) ? b.fyL : [], fy = b.fy || {};
    var streams = present(fy);
    if (!labels.length || !streams.length) return;
    V.chart("cFy-" + scope, function (T) {
      return V.merge(V.base(T), {
        tooltip: axisTooltip(function (ps) {
          var sum = 0, out = "";
          ps.forEach(function (p) {
            if (!num(p.value) || p.value === 0) return;
            sum += p.value;
            out += line(p, cash(p.value, 0));
          });
          return out + "<br>total\u00A0 " + cash(sum, 0);
        }),
        xAxis: V.xAxis(T, { data: labels, boundaryGap: true }),
        yAxis: V.yAxis(T, moneyAxis),
        series: streams.map(function (s, i) {
          return { name: streamLabel(s), type: "bar", stack: "fy", data: fy[s], barMaxWidth: 46, itemStyle: { color: streamColour(T, s, i) } };
        })
      });
    });
  }

  function income() {
    var inc = PF.inc || {};
    if (!Array.isArray(inc.l) || !inc.l.length) return;
    V.chart("cInc", function (T) {
      return V.merge(V.base(T), {
        tooltip: axisTooltip(function (ps) {
          return ps.map(function (p) { return line(p, cash(p.value, 2)); }).join("");
        }),
        xAxis: V.xAxis(T, { data: inc.l, boundaryGap: true }),
        yAxis: V.yAxis(T, moneyAxis),
        series: [
          { name: "Dividends", type: "bar", data: inc.d || [], barMaxWidth: 34, itemStyle: { color: T.credit } },
          { name: "Fees", type: "bar", data: inc.f || [], barMaxWidth: 34, itemStyle: { color: T.debit } }
        ]
      });
    });
  }

  /* The treemap: one cut as the account holds it (plain or grouped) and, where the funds were
     opened up, one by the companies they reach. */
  var shape = PF.shape || {};
  var cut = "value";
  // A tile smaller than this share of the total (per cent) goes unlabelled; a company's tooltip
  // names this many of the holdings that reach it.
  var LABELLED_FROM = 0.8, VIA_SHOWN = 5;
  var groupPick = $("shapeGroup");

  // Records grouped by stream or by source. Valued by market, a symbol held in two groups splits
  // its value by units, and a symbol without a price is left out rather than counted as nothing.
  function groupedTiles(T, by) {
    var tiles = {}, units = {}, groups = {};
    (shape.tiles || []).forEach(function (t) { tiles[t.n] = t; });
    shape.recs.forEach(function (r) { units[r.sym] = (units[r.sym] || 0) + (num(r.u) ? r.u : 0); });
    shape.recs.forEach(function (r) {
      var v;
      if (shape.basis === "cost") {
        v = r.c;
      } else {
        var t = tiles[r.sym];
        if (!t || !num(t.v) || !(units[r.sym] > 0) || !num(r.u)) return;
        v = t.v * (r.u / units[r.sym]);
      }
      if (!num(v)) return;
      var key = String((by === "st" ? r.st : r.src) || DASH);
      var g = groups[key] || (groups[key] = {});
      g[r.sym] = (g[r.sym] || 0) + v;
    });
    var byLabel = {};
    STREAMS.forEach(function (s, i) { byLabel[streamLabel(s)] = streamColour(T, s, i); });
    var list = Object.keys(groups).map(function (key) {
      var kids = Object.keys(groups[key]).map(function (sym) { return { name: sym, value: round2(groups[key][sym]) }; });
      kids.sort(function (a, b) { return b.value - a.value; });
      return { name: key, children: kids, value: round2(kids.reduce(function (s, k) { return s + k.value; }, 0)) };
    });
    list.sort(function (a, b) { return b.value - a.value; });
    list.forEach(function (g, i) {
      var ink = by === "st" && byLabel[g.name] ? byLabel[g.name] : colour(T, i);
      // The group's border is its name band; its holdings are parted by paper-coloured edges.
      g.itemStyle = { color: ink, borderColor: ink, borderWidth: 2, gapWidth: 0 };
      g.upperLabel = { show: true, height: 20, color: T.onfill, fontFamily: T.mono, fontSize: 10.5, formatter: "{b}" };
      g.children.forEach(function (k) { k.itemStyle = { color: ink, borderColor: T.paper, borderWidth: 1 }; });
    });
    return list;
  }

  function shapeTiles(T) {
    var by = groupPick ? groupPick.value : "none";
    if (cut === "look" && Array.isArray(shape.look)) {
      return shape.look.map(function (t, i) {
        var item = { name: String(t.n), value: t.v, full: t.full, via: t.via, itemStyle: { color: t.tail ? T.rule : colour(T, i) } };
        if (t.tail) item.label = { color: T.ink };
        return item;
      });
    }
    if (by !== "none" && Array.isArray(shape.recs) && shape.recs.length) return groupedTiles(T, by);
    return (shape.tiles || []).map(function (t, i) { return { name: String(t.n), value: t.v, itemStyle: { color: colour(T, i) } }; });
  }

  function shapeTooltip(p, total) {
    var d = p.data || {};
    if (cut === "look" && Array.isArray(shape.look)) {
      var out = esc(d.full || p.name) + "<br>" + grouped(p.value, 2) + "% of the portfolio";
      var via = d.via && typeof d.via === "object" ? Object.keys(d.via) : [];
      via.sort(function (a, b) { return (d.via[b] || 0) - (d.via[a] || 0); });
      via.slice(0, VIA_SHOWN).forEach(function (k) { out += "<br>via " + esc(k) + "\u00A0 " + Num.figure(d.via[k], { dp: 2, post: "%" }); });
      return out;
    }
    var text = esc(p.name) + "<br>" + cash(p.value, 2);
    if (shape.basis === "value" && num(shape.rate) && PF.cur !== "AUD")
      text += "<br>\u2248 " + Num.figure(p.value * shape.rate, { dp: 2, pre: "A$" }) + " at today\u2019s rate";
    return text + "<br>" + pct(share(p.value, total)) + " " + (shape.basis === "value" ? "of value" : "of deployed");
  }

  function drawShape() {
    if (!Array.isArray(shape.tiles) || !shape.tiles.length) return;
    V.chart("cShape", function (T) {
      var data = shapeTiles(T);
      var total = data.reduce(function (s, t) { return s + (num(t.value) ? t.value : 0); }, 0);
      return V.merge(V.base(T), {
        tooltip: { trigger: "item", formatter: function (p) { return shapeTooltip(p, total); } },
        series: [{
          type: "treemap", left: 0, right: 0, top: 0, bottom: 0, roam: false, nodeClick: false,
          breadcrumb: { show: false }, animationDurationUpdate: V.reduced ? 0 : 420,
          itemStyle: { borderColor: T.paper, borderWidth: 1, gapWidth: 3 },
          label: {
            show: true, color: T.onfill, fontFamily: T.mono, fontSize: 11, lineHeight: 15, overflow: "truncate",
            formatter: function (p) {
              var s = share(p.value, total);
              return s >= LABELLED_FROM ? p.name + "\n" + pct(s) : "";
            }
          },
          upperLabel: { show: false },
          data: data
        }]
      });
    });
  }

  function redrawShape() { var box = $("cShape"); if (box && V.get("cShape")) V.shown(box); }
  function setCut(next) {
    cut = next === "look" && Array.isArray(shape.look) ? "look" : "value";
    each(doc.querySelectorAll("[data-cut]"), function (t) {
      t.setAttribute("aria-selected", t.getAttribute("data-cut") === cut ? "true" : "false");
    });
    if (groupPick) groupPick.disabled = cut === "look";
    var hint = $("shapeHint");
    if (hint && shape.hints && typeof shape.hints[cut] === "string") hint.textContent = shape.hints[cut];
  }
  each(doc.querySelectorAll("[data-cut]"), function (t) {
    t.addEventListener("click", function () { setCut(t.getAttribute("data-cut")); redrawShape(); });
  });
  if (groupPick) groupPick.addEventListener("change", redrawShape);
  setCut("value");

  /* The value-history explorer: the account's value week by week in one of three readings, over
     a window and at a resolution the reader picks, with its fall below its own running peak
     underneath, marks for what happened, and a tool that measures a dragged span. */
  var HIST_MODES = {
    value: {
      title: "ACCOUNT VALUE", money: true,
      blurb: "What the account was worth, against the money you actually put in from your bank. The gap between the two lines is everything it has earned or lost."
    },
    growth: {
      title: "NET GROWTH", money: true, zero: true,
      blurb: "Value minus the money that came from your bank. This is growth only \u2014 it excludes capital recycled inside the account from selling a winner, because that is your own money moving, not a gain."
    },
    pct: {
      title: "RETURN ON MONEY IN", money: false, zero: true,
      blurb: "Net growth as a percentage of the money you put in. Note it is not annualised \u2014 for that, the money-weighted return is on the statement above."
    }
  };
  var HIST_RES = ["w", "m", "q", "y"];
  var HIST_LAYERS = ["policy", "falls", "journal"];
  // Zoomed in means the slider has moved off either end by more than this (per cent).
  var ZOOM_EDGE = 0.5;
  var DAY_MS = 86400000, YEAR_DAYS = 365.25;

  function historyExplorer() {
    var h = PF.hist;
    if (!h || !Array.isArray(h.l) || h.l.length < 2 || !$("cHist")) return;
    var dates = h.l.map(String), n = dates.length;
    function col(a) { return dates.map(function (_, i) { return Array.isArray(a) && num(a[i]) ? a[i] : null; }); }
    var value = col(h.v), realised = col(h.r), deposited = col(h.d);
    // Derived once the page has been read, when the shell's `Num` is there to round with.
    var growth = null, ret = null, below = null;
    function derive() {
      if (below) return;
      growth = value.map(function (v, i) { return v !== null && deposited[i] !== null ? round2(v - deposited[i]) : null; });
      ret = value.map(function (v, i) {
        return v !== null && deposited[i] !== null && deposited[i] > 0 ? round2((v / deposited[i] - 1) * 100) : null;
      });
      var peak = -1e9;
      below = value.map(function (v) {
        if (v === null) return null;
        if (v > peak) peak = v;
        return peak > 0 ? round2((v / peak - 1) * 100) : 0;
      });
    }
    var ann = PF.ann || {};
    var path = Array.isArray(ann.path) && ann.path.length ? ann.path : null;
    function marks(list) {
      return (Array.isArray(list) ? list : []).filter(function (m) { return m && typeof m.date === "string"; });
    }
    var falls = marks(ann.falls), decisions = marks(ann.journal), decided = marks(ann.policy);
    var unit = (SYM.trim() || String(PF.cur || "")).trim();

    // The reader's choices, restored from the last visit.
    var mode = load("brelvik.histmode");
    if (!HIST_MODES.hasOwnProperty(mode)) mode = "value";
    var res = load("brelvik.histres");
    if (HIST_RES.indexOf(res) < 0) res = "w";
    var layers = {};
    var storedLayers = null;
    try { storedLayers = JSON.parse(load("brelvik.histann") || "null"); } catch (e) { storedLayers = null; }
    HIST_LAYERS.forEach(function (k) {
      layers[k] = storedLayers && typeof storedLayers === "object" && typeof storedLayers[k] === "boolean" ? storedLayers[k] : true;
    });
    var preset = "all", armed = false;
    var from = $("histFrom"), to = $("histTo"), box = $("cHist"), read = $("histRead");
    var outBox = $("histOut"), grid = $("histGrid"), text = $("histText"), measure = $("histMeasure");
    var layerButtons = {};
    each(doc.querySelectorAll("[data-ann]"), function (b) { layerButtons[b.getAttribute("data-ann")] = b; });
    function layerOn(k) { var b = layerButtons[k]; return !!b && !b.disabled && layers[k]; }

    // The points drawn: those inside the date fields, then at a coarser resolution the last one
    // of each month, quarter or year (never an average: that is a balance the account never held).
    var pts = [];
    function bucket(d) {
      if (res === "m") return d.slice(0, 7);
      if (res === "q") return d.slice(0, 4) + "Q" + Math.floor((Number(d.slice(5, 7)) - 1) / 3);
      if (res === "y") return d.slice(0, 4);
      return d;
    }
    function pick() {
      var lo = from && from.value ? from.value : "", hi = to && to.value ? to.value : "";
      var inside = [];
      for (var i = 0; i < n; i++) if ((!lo || dates[i] >= lo) && (!hi || dates[i] <= hi)) inside.push(i);
      pts = res === "w" ? inside : inside.filter(function (i, k) {
        return k === inside.length - 1 || bucket(dates[inside[k + 1]]) !== bucket(dates[i]);
      });
    }

    function modeLines(T) {
      derive();
      if (mode === "growth") return [{ name: "Net growth", data: growth, ink: T.credit, width: 2, fill: true }];
      if (mode === "pct") return [{ name: "Return on money in", data: ret, ink: T.credit, width: 2 }];
      return [
        { name: "Value", data: value, ink: T.credit, width: 2 },
        { name: "Realised equity", data: realised, ink: T.ink3, width: 1.2, dash: [4, 3] },
        { name: "Money in from bank", data: deposited, ink: T.flag, width: 1.4, step: true }
      ];
    }
    // The brushed span lets the lines through it: the live ink, mostly transparent.
    function tint(ink, alpha) {
      var m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(String(ink).trim());
      if (!m) return ink;
      return "rgba(" + [1, 2, 3].map(function (k) { return parseInt(m[k], 16); }).join(",") + "," + alpha + ")";
    }
    function policyAt(i, key) { var p = path && path[i]; return p && num(p[key]) ? p[key] : null; }
    function figureOf(v) {
      return HIST_MODES[mode].money ? cash(v, 0) : Num.figure(v, { dp: 1, post: "%", plus: true });
    }

    // Marks sit on the last drawn point on or before their date, and only inside the window.
    function markLine(T) {
      if (!pts.length) return null;
      var first = dates[pts[0]], last = dates[pts[pts.length - 1]];
      var lo = from && from.value ? from.value : dates[0], hi = to && to.value ? to.value : dates[n - 1];
      var data = [];
      function place(m, ink, dash, where, label) {
        if (m.date < lo || m.date > hi || m.date < first) return;
        var at = first, k = 0;
        pts.forEach(function (i, j) { if (dates[i] <= m.date) { at = dates[i]; k = j; } });
        if (m.date > last) { at = last; k = pts.length - 1; }
        // A mark near the right edge (a decision recorded today) has its label end at the line,
        // so the label stays inside the chart. The label is handed over by a function: a text
        // formatter would read "{a}" in an owner's symbol as a template.
        var edge = pts.length > 1 && k / (pts.length - 1) > 0.9;
        data.push({ xAxis: at, lineStyle: { color: ink, type: dash, width: 1.2 },
                    label: { formatter: function () { return label; }, position: where, align: edge ? "right" : "center",
                             color: ink, fontFamily: T.mono, fontSize: 10.5 } });
      }
      if (layerOn("falls")) falls.forEach(function (m) { place(m, T.debit, [3, 3], "end", String(m.label || "")); });
      if (layerOn("journal")) decisions.forEach(function (m) { place(m, T.live, "solid", "start", String(m.label || "decision")); });
      return data.length ? { symbol: ["none", "none"], silent: true, animation: false, data: data } : null;
    }

    function build(T) {
      pick();
      var policy = !!path && layerOn("policy");
      var x = pts.map(function (i) { return dates[i]; });
      var take = function (a) { return pts.map(function (i) { return a[i]; }); };
      var panes = policy
        ? [{ top: 24, height: "38%" }, { top: "48%", height: "13%" }, { top: "67%", height: "15%" }]
        : [{ top: 24, height: "52%" }, { top: "63%", height: "18%" }];
      var titleStyle = { fontFamily: T.mono, fontSize: 10, fontWeight: 500, color: T.ink3 };
      var titles = [{ text: HIST_MODES[mode].title + ", " + (HIST_MODES[mode].money ? unit : "%"), left: 0, top: 0 },
                    { text: "BELOW ITS OWN PEAK, %", left: 0, top: policy ? "43%" : "58%" }];
      if (policy) titles.push({ text: "POLICY RATES, %", left: 0, top: "62%" });
      var lowest = panes.length - 1;
      var label = function (d) { return res === "y" ? d.slice(0, 4) : res === "w" ? d : d.slice(0, 7); };
      var series = modeLines(T).map(function (s, k) {
        var out = {
          name: s.name, type: "line", data: take(s.data), showSymbol: false, connectNulls: false,
          xAxisIndex: 0, yAxisIndex: 0, itemStyle: { color: s.ink }, step: s.step ? "end" : false,
          lineStyle: { color: s.ink, width: s.width, type: s.dash || "solid" }
        };
        if (s.fill) out.areaStyle = { color: s.ink, opacity: 0.12 };
        if (k === 0) { var ml = markLine(T); if (ml) out.markLine = ml; }
        return out;
      });
      series.push({
        name: "Below peak", type: "line", data: take(below), showSymbol: false, xAxisIndex: 1, yAxisIndex: 1,
        itemStyle: { color: T.debit }, lineStyle: { color: T.debit, width: 1.2 }, areaStyle: { color: T.debit, opacity: 0.14 }
      });
      if (policy) {
        series.push({ name: "RBA cash rate", type: "line", step: "end", showSymbol: false, xAxisIndex: 2, yAxisIndex: 2,
                      data: pts.map(function (i) { return policyAt(i, "rba"); }),
                      itemStyle: { color: T.flag }, lineStyle: { color: T.flag, width: 1.4 } });
        series.push({ name: "Fed target, upper", type: "line", step: "end", showSymbol: false, xAxisIndex: 2, yAxisIndex: 2,
                      data: pts.map(function (i) { return policyAt(i, "fed"); }),
                      itemStyle: { color: "#8290B6" }, lineStyle: { color: "#8290B6", width: 1.4, type: [5, 3] } });
      }
      var every = panes.map(function (_, k) { return k; });
      return V.merge(V.base(T), {
        title: titles.map(function (t) { t.textStyle = titleStyle; return t; }),
        grid: panes.map(function (p) {
          return { left: 6, right: 14, top: p.top, height: p.height, outerBoundsMode: "same", outerBoundsContain: "axisLabel" };
        }),
        tooltip: { show: true, trigger: "axis", showContent: false },
        axisPointer: { link: [{ xAxisIndex: "all" }] },
        xAxis: panes.map(function (_, k) {
          return V.xAxis(T, { gridIndex: k, data: x, axisLabel: k === lowest ? { formatter: label } : { show: false },
                              axisPointer: { label: { show: k === lowest, formatter: function (p) { return label(String(p.value)); } } } });
        }),
        yAxis: panes.map(function (_, k) {
          var extra = { gridIndex: k, splitNumber: k === 0 ? 5 : 2 };
          if (k === 0) {
            extra.scale = !HIST_MODES[mode].zero;
            extra.axisLabel = { formatter: function (v) { return HIST_MODES[mode].money ? grouped(v, 0) : grouped(v, 0) + "%"; } };
          } else {
            extra.axisLabel = { formatter: function (v) { return grouped(v, 0); } };
            if (k === 1) extra.max = 0;
          }
          return V.yAxis(T, extra);
        }),
        dataZoom: [{ type: "inside", xAxisIndex: every, zoomOnMouseWheel: true, moveOnMouseMove: true },
                   V.merge(slider(T), { xAxisIndex: every })],
        brush: {
          xAxisIndex: 0, brushType: "lineX", brushMode: "single", transformable: false, throttleType: "debounce",
          throttleDelay: 0, toolbox: [], brushStyle: { color: tint(T.live, 0.14), borderColor: T.live, borderWidth: 1 },
          outOfBrush: { colorAlpha: 1 }
        },
        // The brush is armed by the page's own button, never by the library's icons.
        toolbox: { show: false },
        series: series
      });
    }

    // The strip under the controls: the hovered point's figures, the latest when nothing is.
    function lastIndex() { return pts.length - 1; }
    function span(ink, label, figure) {
      return "<span class=\"rv\"><i style=\"background:" + esc(ink) + "\"></i>" + esc(label) + "<b>" + esc(figure) + "</b></span>";
    }
    function renderRead(k) {
      if (!read) return;
      var T = V.tokens();
      // The axis hands over a category's index, or its label when it has none.
      if (typeof k !== "number") {
        var day = String(k);
        k = -1;
        pts.forEach(function (i, j) { if (dates[i] === day) k = j; });
      }
      if (!(k >= 0 && k < pts.length)) k = pts.length - 1;
      var i = pts[k];
      read.querySelector(".rowhen").textContent = i === undefined ? DASH : dates[i];
      var html = "";
      if (i !== undefined) {
        modeLines(T).forEach(function (s) { html += span(s.ink, s.name, figureOf(s.data[i])); });
        html += span(T.debit, "Below peak", Num.figure(below[i], { dp: 1, post: "%", plus: true }));
        if (path && layerOn("policy")) {
          html += span(T.flag, "RBA", Num.figure(policyAt(i, "rba"), { dp: 2, post: "%" }));
          html += span("#8290B6", "Fed", Num.figure(policyAt(i, "fed"), { dp: 2, post: "%" }));
          // The decisions taken since the point before: what moved the rate, or held it.
          var since = k > 0 ? dates[pts[k - 1]] : "";
          decided.forEach(function (e) {
            if (e.date > since && e.date <= dates[i]) html += "<span class=\"rv\">" + esc(e.date + " " + String(e.label || "")) + "</span>";
          });
        }
      }
      read.querySelector(".rovals").innerHTML = html;
      note();
    }
    function note() {
      var el = read && read.querySelector(".ronote");
      if (!el) return;
      var c = V.get("cHist"), z = c && c.getOption() && c.getOption().dataZoom;
      var start = z && z.length ? z[0].start : 0, end = z && z.length ? z[0].end : 100;
      if (pts.length > 1 && (start > ZOOM_EDGE || end < 100 - ZOOM_EDGE)) {
        var a = Math.round(start / 100 * (pts.length - 1)), b = Math.round(end / 100 * (pts.length - 1));
        el.textContent = "showing " + dates[pts[a]] + " \u2192 " + dates[pts[b]];
      } else {
        el.textContent = Num.figure(pts.length, { dp: 0 }) + " points";
      }
    }

    var chart = V.chart("cHist", build);
    if (!chart) return;
    V.readout(chart, read, renderRead, lastIndex);
    chart.on("datazoom", note);

    function redraw(unzoom) {
      V.shown(box);
      if (unzoom) chart.dispatchAction({ type: "dataZoom", start: 0, end: 100 });
      if (armed) arm(true);
      renderRead(lastIndex());
    }

    /* Measuring: a horizontal brush over the drawn points; releasing it hands the drag back to
       panning. No percentage: with money going in during a chosen window there is no honest
       denominator. */
    function arm(on) {
      armed = on;
      if (measure) measure.setAttribute("aria-pressed", on ? "true" : "false");
      chart.dispatchAction({ type: "takeGlobalCursor", key: "brush",
                             brushOption: { brushType: on ? "lineX" : false, brushMode: "single" } });
    }
    function cell(label, figure) {
      var c = doc.createElement("div"), l = doc.createElement("span"), v = doc.createElement("span");
      c.className = "bg1"; l.className = "l"; v.className = "v";
      l.textContent = label; v.textContent = figure;
      c.appendChild(l); c.appendChild(v);
      grid.appendChild(c);
    }
    function report(range) {
      if (!Array.isArray(range) || range.length < 2 || !pts.length || !grid || !text) return;
      var top = pts.length - 1;
      var a = Math.max(0, Math.min(top, Math.round(Math.min(range[0], range[1]))));
      var b = Math.max(0, Math.min(top, Math.round(Math.max(range[0], range[1]))));
      if (a === b) return;
      var i0 = pts[a], i1 = pts[b];
      var change = value[i0] !== null && value[i1] !== null ? round2(value[i1] - value[i0]) : null;
      var moneyIn = deposited[i0] !== null && deposited[i1] !== null ? round2(deposited[i1] - deposited[i0]) : null;
      var gain = change !== null && moneyIn !== null ? round2(change - moneyIn) : null;
      var days = Math.round((Date.parse(dates[i1]) - Date.parse(dates[i0])) / DAY_MS);
      // Against the span's own running peak, over every point inside it, drawn or not.
      var top2 = null, deepest = 0;
      for (var i = i0; i <= i1; i++) {
        if (value[i] === null) continue;
        if (top2 === null || value[i] > top2) top2 = value[i];
        if (top2 > 0) deepest = Math.min(deepest, (value[i] / top2 - 1) * 100);
      }
      while (grid.firstChild) grid.removeChild(grid.firstChild);
      cell("period", Num.figure(days, { dp: 0 }) + " days");
      cell("value", cash(value[i0], 0) + " \u2192 " + cash(value[i1], 0));
      cell("change", cash(change, 0, true));
      cell("money in", cash(moneyIn, 0, true));
      cell("growth", cash(gain, 0, true));
      cell("deepest fall", pct(round2(deepest)));
      while (text.firstChild) text.removeChild(text.firstChild);
      var b0 = doc.createElement("b"), b1 = doc.createElement("b");
      b0.textContent = dates[i0]; b1.textContent = dates[i1];
      text.appendChild(b0);
      text.appendChild(doc.createTextNode(" to "));
      text.appendChild(b1);
      text.appendChild(doc.createTextNode(", " + Num.figure(days / YEAR_DAYS, { dp: 1 }) + " years. Growth is the change in " +
        "value less the money you put in over the same window, because a deposit is not a gain. No percentage is shown " +
        "for a window you chose: with money going in during it there is no honest denominator, and the money-weighted " +
        "return further down the page is the figure built to answer that."));
      outBox.hidden = false;
    }
    chart.on("brush", function (ev) {
      var areas = ev && (ev.areas || (ev.batch && ev.batch[0] && ev.batch[0].areas));
      if (areas && areas.length) report(areas[0].coordRange);
    });
    chart.on("brushEnd", function () { if (armed) arm(false); });
    if (measure) measure.addEventListener("click", function () { arm(!armed); });
    function hideResult() { if (outBox) outBox.hidden = true; }
    if ($("histClear")) $("histClear").addEventListener("click", function () {
      hideResult();
      chart.dispatchAction({ type: "brush", areas: [] });
      arm(false);
    });
    // A theme change rebuilds the chart from nothing, cursor included.
    window.addEventListener("brelvik:theme", function () { if (armed) arm(true); renderRead(lastIndex()); });

    /* The controls. */
    function press(attr, current) {
      each(doc.querySelectorAll("[" + attr + "]"), function (b) {
        b.setAttribute("aria-pressed", b.getAttribute(attr) === current ? "true" : "false");
      });
    }
    function showMode() {
      press("data-hmode", mode);
      var blurb = $("histBlurb");
      if (blurb) blurb.textContent = HIST_MODES[mode].blurb;
    }
    each(doc.querySelectorAll("[data-hmode]"), function (b) {
      b.addEventListener("click", function () {
        var next = b.getAttribute("data-hmode");
        if (!HIST_MODES.hasOwnProperty(next)) return;
        mode = next;
        keep("brelvik.histmode", mode);
        showMode();
        redraw(false);
      });
    });
    each(doc.querySelectorAll("[data-hres]"), function (b) {
      b.addEventListener("click", function () {
        var next = b.getAttribute("data-hres");
        if (HIST_RES.indexOf(next) < 0) return;
        res = next;
        keep("brelvik.histres", res);
        press("data-hres", res);
        redraw(true);
      });
    });

    // Date arithmetic on ISO text: a year back from 29 February lands on the 28th, not in March.
    function yearsBack(iso, years) {
      var y = Number(iso.slice(0, 4)) - years, m = Number(iso.slice(5, 7)), d = Number(iso.slice(8, 10));
      var lastDay = new Date(Date.UTC(y, m, 0)).getUTCDate();
      return String(y).padStart(4, "0") + "-" + iso.slice(5, 7) + "-" + String(Math.min(d, lastDay)).padStart(2, "0");
    }
    function financialYearStart(iso) {
      var y = Number(iso.slice(0, 4)), m = Number(iso.slice(5, 7));
      return String(m >= 7 ? y : y - 1) + "-07-01";
    }
    function setPreset(p) {
      preset = p;
      var lastDate = dates[n - 1];
      if (from && to) {
        if (p === "all") { from.value = ""; to.value = ""; }
        else {
          var start = p === "fy" ? financialYearStart(lastDate) : yearsBack(lastDate, Number(p.charAt(0)));
          from.value = start < dates[0] ? dates[0] : start;
          to.value = lastDate;
        }
      }
      press("data-hper", preset);
    }
    each(doc.querySelectorAll("[data-hper]"), function (b) {
      b.addEventListener("click", function () { setPreset(b.getAttribute("data-hper")); redraw(true); });
    });
    [from, to].forEach(function (f) {
      if (!f) return;
      f.addEventListener("change", function () { preset = null; press("data-hper", ""); redraw(true); });
    });
    if ($("histReset")) $("histReset").addEventListener("click", function () {
      setPreset("all");
      hideResult();
      arm(false);
      redraw(true);
    });

    HIST_LAYERS.forEach(function (k) {
      var b = layerButtons[k];
      if (!b) return;
      b.setAttribute("aria-pressed", layerOn(k) ? "true" : "false");
      if (b.disabled) return;
      b.addEventListener("click", function () {
        layers[k] = !layers[k];
        b.setAttribute("aria-pressed", layers[k] ? "true" : "false");
        keep("brelvik.histann", JSON.stringify(layers));
        redraw(false);
      });
    });

    showMode();
    press("data-hres", res);
    setPreset("all");
  }

  // The account's own bar first, in page ink; every fund in one quiet colour.
  function benchChart() {
    if (!bench || !bench.l.length) return;
    V.chart("cBench", function (T) {
      var labels = bench.l.map(String), values = bench.v;
      return V.merge(V.base(T), {
        grid: { left: 6, right: 70, top: 6, bottom: 6 },
        tooltip: {
          trigger: "item",
          formatter: function (p) { return esc(p.name) + "<br>" + Num.figure(p.value, { dp: 2, pre: "A$" }); }
        },
        xAxis: V.yAxis(T, moneyAxis),
        yAxis: { type: "category", inverse: true, data: labels, axisTick: { show: false },
                 axisLine: { lineStyle: { color: T.rule } }, axisLabel: { color: T.ink2, fontSize: 11 } },
        series: [{
          type: "bar", barMaxWidth: 26,
          label: { show: true, position: "right", color: T.ink2, fontFamily: T.mono, fontSize: 10.5,
                   formatter: function (p) { return grouped(p.value, 0); } },
          data: values.map(function (v, i) { return { value: v, itemStyle: { color: i === 0 ? T.ink : "#8290B6" } }; })
        }]
      });
    });
  }

  ["now", "all"].forEach(function (scope) { donut(scope); deployed(scope); byYear(scope); });
  benchChart();
  historyExplorer();
  drawShape();
  income();
})();
