/* The chart runtime, `V`: colour tokens read from the page, the common option fragments, the
   figure formats charts use (the shell's `Num` underneath), and the registry that rebuilds every
   chart on a theme change or a new size. No colour is written here; every one is read from the
   stylesheet's custom properties when an option is built.
   A chart is drawn, and a readout first filled, once the page has been read: the shell script,
   whose formatter every label and tooltip uses, comes last on the page. */
window.V = (function () {
  "use strict";
  var registry = [];
  var reduced = !!(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);

  function tokens() {
    var s = getComputedStyle(document.documentElement);
    var t = {};
    ["paper", "panel", "ink", "ink2", "ink3", "rule", "rule2", "credit", "debit", "flag", "live", "livebg", "onfill", "shade"]
      .forEach(function (k) { t[k] = s.getPropertyValue("--" + k).trim(); });
    t.mono = "IBM Plex Mono, ui-monospace, SFMono-Regular, Menlo, Consolas, monospace";
    return t;
  }

  function plain(o) { return o !== null && typeof o === "object" && !Array.isArray(o); }
  function merge(a, b) {
    var out = {};
    Object.keys(a || {}).forEach(function (k) { out[k] = a[k]; });
    Object.keys(b || {}).forEach(function (k) {
      out[k] = plain(out[k]) && plain(b[k]) ? merge(out[k], b[k]) : b[k];
    });
    return out;
  }

  function base(T) {
    return {
      animation: !reduced, animationDuration: 420, animationEasing: "cubicOut",
      textStyle: { fontFamily: T.mono, fontSize: 11, color: T.ink2 },
      // Axis labels are kept inside the inset grid (this is how ECharts 6 says what `containLabel` did).
      grid: { left: 6, right: 14, top: 18, bottom: 6, outerBoundsMode: "same", outerBoundsContain: "axisLabel" },
      tooltip: {
        backgroundColor: T.panel, borderColor: T.rule2, borderWidth: 1, padding: [10, 13],
        textStyle: { color: T.ink2, fontSize: 12, fontFamily: T.mono },
        extraCssText: "border-radius:3px;box-shadow:0 4px 18px " + T.shade + ";max-width:320px;white-space:normal;"
      }
    };
  }

  function xAxis(T, extra) {
    return merge({
      type: "category", boundaryGap: false,
      axisLine: { lineStyle: { color: T.rule } }, axisTick: { show: false }, splitLine: { show: false },
      axisLabel: { color: T.ink3, fontSize: 10.5, margin: 11, hideOverlap: true },
      axisPointer: {
        show: true, type: "line", snap: true, lineStyle: { color: T.ink3, width: 1, type: [4, 3] },
        label: { color: T.paper, backgroundColor: T.ink, fontSize: 10.5, fontFamily: T.mono, padding: [5, 8] }
      }
    }, extra);
  }

  function yAxis(T, extra) {
    return merge({
      type: "value", axisLine: { show: false }, axisTick: { show: false },
      splitLine: { lineStyle: { color: T.rule } },
      axisLabel: { color: T.ink3, fontSize: 10.5, margin: 11 }, axisPointer: { show: false }
    }, extra);
  }

  // Always rebuilt, never patched: colours run through every part of an option, and a resize
  // alone keeps category labels spaced for the width they were first drawn at.
  function refresh(rec, T) {
    if (!rec.drawn) return;
    try {
      var zoom = null, opt = rec.chart.getOption && rec.chart.getOption();
      if (opt && opt.dataZoom && opt.dataZoom.length) zoom = { start: opt.dataZoom[0].start, end: opt.dataZoom[0].end };
      rec.chart.resize();
      rec.chart.setOption(rec.build(T || tokens(), rec.chart), { notMerge: true });
      if (zoom) rec.chart.dispatchAction({ type: "dataZoom", start: zoom.start, end: zoom.end });
    } catch (e) { /* a chart that cannot be rebuilt keeps what it drew */ }
  }

  function rebuildAll(root) {
    var T = tokens();
    registry.forEach(function (rec) {
      if (!root || root === document || (root.contains && root.contains(rec.el))) refresh(rec, T);
    });
  }

  function watch(rec) {
    if (!("ResizeObserver" in window)) return;
    var last = [-1, -1], pending = null;
    new ResizeObserver(function () {
      var r = rec.el.getBoundingClientRect(), w = Math.round(r.width), h = Math.round(r.height);
      if (w === last[0] && h === last[1]) return;
      last = [w, h];
      if (!w || !h) return;
      clearTimeout(pending);
      pending = setTimeout(function () { refresh(rec); }, 120);
    }).observe(rec.el);
  }

  function whenRead(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn);
    else fn();
  }

  function chart(id, build) {
    var el = document.getElementById(id);
    if (!el || !window.echarts) return undefined;
    var c = window.echarts.init(el, null, { renderer: "svg" });
    var rec = { el: el, chart: c, build: build, id: id, drawn: false };
    registry.push(rec);
    whenRead(function () {
      rec.drawn = true;
      try { c.setOption(build(tokens(), c)); } catch (e) { /* the page's tables still hold every figure */ }
      watch(rec);
    });
    return c;
  }

  function get(id) {
    for (var i = 0; i < registry.length; i++) if (registry[i].id === id) return registry[i].chart;
    return undefined;
  }

  function readout(c, el, render, lastIndex) {
    if (!c || !el) return;
    function hold() {
      el.classList.add("hold");
      render(typeof lastIndex === "function" ? lastIndex() : lastIndex);
    }
    c.on("updateAxisPointer", function (ev) {
      var axes = ev && ev.axesInfo;
      if (!axes || !axes.length || axes[0].value === undefined || axes[0].value === null) return hold();
      el.classList.remove("hold");
      render(axes[0].value);
    });
    c.getZr().on("globalout", hold);
    whenRead(hold);
  }

  // Amounts default to whole units and percentages to one decimal, as the pages print them.
  function money(v, dp) { return window.Num.figure(v, { dp: dp || 0 }); }
  function signed(v, dp) { return window.Num.figure(v, { dp: dp || 0, plus: true }); }
  function pct(v, dp) { return window.Num.figure(v, { dp: dp === undefined ? 1 : dp, post: "%" }); }
  function spct(v, dp) { return window.Num.figure(v, { dp: dp === undefined ? 1 : dp, post: "%", plus: true }); }

  var resizing = null;
  window.addEventListener("brelvik:theme", function () { rebuildAll(); });
  window.addEventListener("resize", function () {
    clearTimeout(resizing);
    resizing = setTimeout(function () { rebuildAll(); }, 140);
  });
  // A chart drawn while its section was still sliding in can have measured mid-flight.
  window.addEventListener("load", function () { setTimeout(function () { rebuildAll(); }, 60); });

  return {
    tokens: tokens, base: base, xAxis: xAxis, yAxis: yAxis, merge: merge, chart: chart, get: get,
    shown: rebuildAll, readout: readout, retheme: function () { rebuildAll(); },
    money: money, signed: signed, pct: pct, spct: spct, reduced: reduced,
    charts: function () { return registry; }
  };
})();
