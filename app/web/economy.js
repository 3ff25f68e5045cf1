/* The economy page's scripts: the yield curves (`EC`) on a logarithmic tenor axis, the IMF
   outlook (`IMF`) with measured and projected years drawn apart, and the region tabs. Both
   charts read their data by named keys only; every figure they print goes through `Num`. */
(function () {
  "use strict";
  var $ = Base.$, esc = Base.esc;
  var EC = window.EC || {}, IMF = window.IMF || {};

  function span(ink, label, figure, tag) {
    return "<span class=\"rv\"><i style=\"background:" + esc(ink) + "\"></i>" + esc(label) + "<b>" + esc(figure) +
      "</b>" + (tag ? "<span class=\"proj\">" + esc(tag) + "</span>" : "") + "</span>";
  }

  /* ---- Yield curves ---------------------------------------------------------------------
     A logarithmic tenor axis: on a linear one most tenors crowd into the first sixth of the
     width and the short end, where policy shows, disappears. */
  var TENORS = [0.25, 0.5, 1, 2, 3, 5, 7, 10, 20, 30];
  var CURVES = [
    { id: "us", name: "US Treasury", ink: "credit", dash: "solid" },
    { id: "au", name: "Australian government", ink: "flag", dash: [5, 3] }
  ].filter(function (c) {
    var d = EC[c.id];
    return d && Array.isArray(d.x) && Array.isArray(d.y) && d.x.length && d.x.length === d.y.length;
  });

  function tenorLabel(v) {
    var t = String(v);
    return v < 1 ? t.replace(/^0/, "") : t;
  }

  // The curve's tenor nearest `years`, by distance on the log axis.
  function nearest(c, years) {
    var d = EC[c.id], best = 0;
    for (var i = 1; i < d.x.length; i++)
      if (Math.abs(Math.log(d.x[i] / years)) < Math.abs(Math.log(d.x[best] / years))) best = i;
    return best;
  }
  function longest(c) {
    var d = EC[c.id], best = 0;
    for (var i = 1; i < d.x.length; i++) if (d.x[i] > d.x[best]) best = i;
    return best;
  }

  if (CURVES.length && $("cCurve")) {
    var curveRead = $("curveread");
    var curveChart = V.chart("cCurve", function (T) {
      return V.merge(V.base(T), {
        grid: { left: 6, right: 18, top: 18, bottom: 30 },
        tooltip: { show: true, trigger: "axis", showContent: false },
        legend: { show: false },
        xAxis: V.xAxis(T, {
          type: "log", logBase: 10, min: 0.2, max: 34, boundaryGap: [0, 0],
          name: "years to maturity", nameLocation: "middle", nameGap: 28,
          nameTextStyle: { color: T.ink3, fontSize: 10.5, fontFamily: T.mono },
          axisTick: { show: true, customValues: TENORS, lineStyle: { color: T.rule2 } },
          axisLabel: { customValues: TENORS, formatter: tenorLabel, hideOverlap: false },
          axisPointer: { snap: false, label: { formatter: function (p) { return Num.fixed(p.value, 2) + "y"; } } }
        }),
        yAxis: V.yAxis(T, {
          scale: true,
          axisLabel: { formatter: function (v) { return Num.figure(v, { dp: 1, post: "%" }); } }
        }),
        series: CURVES.map(function (c) {
          var d = EC[c.id];
          return {
            name: c.name, type: "line", smooth: 0.18, symbol: "circle", symbolSize: 6,
            itemStyle: { color: T[c.ink] }, lineStyle: { color: T[c.ink], width: 2, type: c.dash },
            data: d.x.map(function (x, i) { return [x, d.y[i]]; })
          };
        })
      });
    });

    // A number is the pointer's position in years; anything else is the pointer leaving.
    V.readout(curveChart, curveRead, function (at) {
      var T = V.tokens(), away = typeof at !== "number" || !(at > 0), html = "", heading = "";
      CURVES.forEach(function (c, k) {
        var d = EC[c.id], i = away ? longest(c) : nearest(c, at);
        if (k === 0) heading = away ? "longest" : String(d.l[i]);
        html += span(T[c.ink], c.name + " " + d.l[i], Num.figure(d.y[i], { dp: 2, post: "%" }));
      });
      curveRead.querySelector(".rowhen").textContent = heading;
      curveRead.querySelector(".rovals").innerHTML = html;
    }, null);
  }

  /* ---- Outlook --------------------------------------------------------------------------
     Each region's measured years are a solid line with filled points; its projected years a
     dashed, fainter line with hollow points, joined to the last measured value when the two
     meet, so there is no gap and nothing is invented. */
  var REGIONS = [
    { id: "au", name: "Australia", ink: "flag" },
    { id: "us", name: "United States", ink: "credit" },
    { id: "eu", name: "Euro area", ink: "live" },
    { id: "jp", name: "Japan", ink: "debit" },
    { id: "cn", name: "China", ink: "ink2" }
  ];
  var imfSeries = IMF.series || {};
  var imfButtons = Array.prototype.slice.call(document.querySelectorAll(".imftabs [data-series]"));
  var chosen = imfButtons.length ? imfButtons[0].getAttribute("data-series") : null;

  function current() { return imfSeries[chosen] || null; }
  function pointsOf(s, id) {
    var list = s && s.regions && Array.isArray(s.regions[id]) ? s.regions[id] : [];
    return list.filter(function (p) { return p && typeof p.year === "number" && typeof p.value === "number"; });
  }
  function years(s) {
    var seen = {};
    REGIONS.forEach(function (r) { pointsOf(s, r.id).forEach(function (p) { seen[p.year] = true; }); });
    return Object.keys(seen).map(Number).sort(function (a, b) { return a - b; });
  }
  function projected(p) { return p.kind !== "observed"; }

  function imfLines(T, s, xs) {
    var out = [];
    REGIONS.forEach(function (r) {
      var pts = pointsOf(s, r.id);
      if (!pts.length) return;
      var ink = T[r.ink], at = {};
      pts.forEach(function (p) { at[p.year] = p; });
      var lastSeen = null;
      pts.forEach(function (p) { if (!projected(p)) lastSeen = p; });
      var observed = xs.map(function (y) { var p = at[y]; return p && !projected(p) ? p.value : null; });
      var ahead = xs.map(function (y) { var p = at[y]; return p && projected(p) ? p.value : null; });
      // The join: the projected line starts from the last measured point when the next year is projected.
      if (lastSeen && at[lastSeen.year + 1] && projected(at[lastSeen.year + 1])) {
        var j = xs.indexOf(lastSeen.year);
        if (j >= 0) ahead[j] = { value: lastSeen.value, symbol: "none" };
      }
      out.push({
        name: r.name, type: "line", data: observed, connectNulls: false, symbol: "circle", symbolSize: 5,
        showAllSymbol: true, itemStyle: { color: ink }, lineStyle: { color: ink, width: 2 }
      });
      // Hollow points: filled with the paper, ringed in the region's ink.
      out.push({
        name: r.name + " (projected)", type: "line", data: ahead, connectNulls: false, symbol: "circle",
        symbolSize: 6, showAllSymbol: true, itemStyle: { color: T.paper, borderColor: ink, borderWidth: 1.6 },
        lineStyle: { color: ink, width: 1.6, type: [5, 4], opacity: 0.75 }
      });
    });
    return out;
  }

  var imfChart = null, imfRead = $("imfread"), imfYears = [];
  function boundaryYear(xs) {
    if (typeof IMF.boundary === "number" && xs.indexOf(IMF.boundary) >= 0) return IMF.boundary;
    return null;
  }

  if (imfButtons.length && $("cIMF")) {
    imfChart = V.chart("cIMF", function (T) {
      var s = current();
      var xs = years(s);
      imfYears = xs;
      var unit = s && s.unit ? String(s.unit) : "";
      var lines = imfLines(T, s, xs);
      var edge = boundaryYear(xs);
      if (lines.length && edge !== null)
        lines[0].markLine = {
          symbol: ["none", "none"], silent: true, animation: false,
          data: [{ xAxis: String(edge), lineStyle: { color: T.ink3, type: [3, 3], width: 1 },
                   label: { formatter: "projected \u2192", position: "end", color: T.ink3, fontFamily: T.mono, fontSize: 10.5 } }]
        };
      return V.merge(V.base(T), {
        grid: { left: 6, right: 14, top: 26, bottom: 62 },
        tooltip: { show: true, trigger: "axis", showContent: false },
        xAxis: V.xAxis(T, { data: xs.map(String) }),
        yAxis: V.yAxis(T, { scale: true, axisLabel: { formatter: function (v) { return Num.figure(v, { dp: 0, post: unit }); } } }),
        dataZoom: [
          { type: "inside", zoomOnMouseWheel: true, moveOnMouseMove: true },
          { type: "slider", height: 18, bottom: 8, borderColor: T.rule2, fillerColor: "rgba(128,128,128,0.12)",
            textStyle: { color: T.ink3, fontFamily: T.mono, fontSize: 10 }, dataBackground: { lineStyle: { color: T.rule2 }, areaStyle: { opacity: 0 } } }
        ],
        series: lines
      });
    });

    // The axis hands over a category's index, or its label; years are never small enough to be an index.
    function renderImf(at) {
      var T = V.tokens(), s = current(), xs = imfYears.length ? imfYears : years(s);
      var year = typeof at === "number" && at >= 0 && at < xs.length && Math.floor(at) === at ? xs[at] : Number(at);
      if (xs.indexOf(year) < 0) year = xs.length ? xs[xs.length - 1] : null;
      imfRead.querySelector(".rowhen").textContent = year === null ? Num.DASH : String(year);
      var html = "", dp = s && typeof s.dp === "number" ? s.dp : 1, unit = s && s.unit ? String(s.unit) : "";
      if (year !== null)
        REGIONS.forEach(function (r) {
          var pts = pointsOf(s, r.id), p = null;
          if (!pts.length) return;
          pts.forEach(function (q) { if (q.year === year) p = q; });
          html += span(T[r.ink], r.name, p ? Num.figure(p.value, { dp: dp, post: unit }) : Num.DASH,
                       p && projected(p) ? "proj" : "");
        });
      imfRead.querySelector(".rovals").innerHTML = html;
    }
    if (imfRead) V.readout(imfChart, imfRead, renderImf, function () { return null; });

    var note = $("imfnote");
    function describe() {
      var s = current();
      if (note) note.textContent = s ? String(s.label) + " \u2014 IMF indicator " + String(s.indicator) + "." : "";
    }
    imfButtons.forEach(function (b) {
      b.addEventListener("click", function () {
        chosen = b.getAttribute("data-series");
        imfButtons.forEach(function (o) { o.setAttribute("aria-pressed", o === b ? "true" : "false"); });
        describe();
        V.shown($("cIMF"));
        if (imfRead) { imfRead.classList.add("hold"); renderImf(null); }
      });
    });
  }

  /* ---- Region tabs ----------------------------------------------------------------------
     The chosen region is remembered; a remembered region with no panel falls back to the first. */
  var KEY = "brelvik.region";
  var tabs = Array.prototype.slice.call(document.querySelectorAll("#e-regions [role=tab]"));
  var panels = Array.prototype.slice.call(document.querySelectorAll("#e-regions .rpanel"));
  function show(id, remember) {
    var panel = null;
    panels.forEach(function (p) {
      var on = p.getAttribute("data-region") === id;
      p.hidden = !on;
      if (on) panel = p;
    });
    tabs.forEach(function (t) { t.setAttribute("aria-selected", t.getAttribute("data-region") === id ? "true" : "false"); });
    if (panel) {
      if (window.__reveal) window.__reveal(panel);
      V.shown(panel);
    }
    if (remember) { try { localStorage.setItem(KEY, id); } catch (e) { /* remembered for this visit only */ } }
  }
  if (tabs.length) {
    tabs.forEach(function (t) { t.addEventListener("click", function () { show(t.getAttribute("data-region"), true); }); });
    var kept = null;
    try { kept = localStorage.getItem(KEY); } catch (e) { /* nothing remembered */ }
    var has = panels.some(function (p) { return p.getAttribute("data-region") === kept; });
    show(has ? kept : "au", false);
    if (!panels.some(function (p) { return !p.hidden; })) show(panels[0].getAttribute("data-region"), false);
  }
})();
