/* The page script every page carries at the end of its body: the number formatter, then back to
   top, section highlighting, theme, reveal on scroll, auto-refresh, the stale clock, table scroll
   boxes and folding, then the drawer, level, install and tour scripts, and the sample account's
   buttons. Nothing here fetches page data. The shared helpers (base.js) come before every page script, this one included. */

/* `Num`, the one way a script writes a number, so a figure a script draws reads exactly as the
   same figure the server printed. `fixed` and `grouped` give the server's texts: printf's "%.*f"
   on the exact binary value, exact halves to the even neighbour (toFixed takes the upper one, and
   toLocaleString follows the reader's locale), thousands separated by commas. `figure` is what a
   page shows: the em dash for an unknown figure, the true minus sign for a negative one, a "+"
   when asked, and no sign at all on a figure that rounds to zero. `round` reads the rounded text
   back, as the server's round_to does.
   Every other page script runs before this one, so a script formats from its chart builds,
   readouts and handlers, which run once the page has been read (the chart runtime waits for it). */
window.Num = (function () {
  "use strict";
  var MINUS = "\u2212", DASH = "\u2014";
  // Above this toFixed writes an exponent; every double this large is a whole number.
  var EXPONENT_FROM = 1e21;

  function places(dp) {
    var d = dp === undefined ? 2 : dp;
    if (d !== Math.floor(d) || d < 0 || d > 99) throw new RangeError("Num: decimals must be a whole number from 0 to 99, not " + dp);
    return d;
  }

  function fixed(x, dp) {
    var d = places(dp);
    if (typeof x !== "number") throw new TypeError("Num.fixed: " + x + " is not a number");
    if (isNaN(x)) return "nan";
    if (!isFinite(x)) return x > 0 ? "inf" : "-inf";
    var negative = x < 0 || (x === 0 && 1 / x < 0);
    var a = Math.abs(x), body;
    if (a >= EXPONENT_FROM) {
      body = BigInt(a).toString() + (d ? "." + "0".repeat(d) : "");
    } else {
      body = a.toFixed(d);
      // A tie needs at most d + 1 binary places, and then toFixed(d + 1) is exact: a last digit of
      // 5 there is an exact half, which goes to whichever neighbour ends in an even digit.
      if (Number.isInteger(a * Math.pow(2, d + 1))) {
        var longer = a.toFixed(d + 1);
        if (longer.charAt(longer.length - 1) === "5") {
          var below = longer.slice(0, d ? -1 : -2);
          if ("02468".indexOf(below.charAt(below.length - 1)) >= 0) body = below;
        }
      }
    }
    return (negative ? "-" : "") + body;
  }

  function grouped(x, dp) {
    var t = fixed(x, dp);
    var m = /^(-?)(\d+)(.*)$/.exec(t);
    if (!m) return t;  // "nan", "inf"
    return m[1] + m[2].replace(/\B(?=(\d{3})+$)/g, ",") + m[3];
  }

  function round(x, dp) {
    if (typeof x !== "number" || !isFinite(x)) return x;
    return Number(fixed(x, dp));
  }

  // how: dp (decimals, 2 unless given), plus (a "+" on a positive figure), pre (after the sign:
  // "A$"), post (after the digits: "%").
  function figure(x, how) {
    var o = how || {};
    var d = places(o.dp);
    if (typeof x !== "number" || !isFinite(x)) return DASH;
    var t = grouped(x, d), negative = t.charAt(0) === "-";
    if (negative) t = t.slice(1);
    var sign = !/[1-9]/.test(t) ? "" : negative ? MINUS : o.plus ? "+" : "";
    return sign + (o.pre || "") + t + (o.post || "");
  }

  return { fixed: fixed, grouped: grouped, round: round, figure: figure, MINUS: MINUS, DASH: DASH };
})();

(function () {
  "use strict";
  var doc = document, root = doc.documentElement, body = doc.body;

  // Storage a browser may refuse: every use falls back to the default.
  function load(store, key) { try { return window[store].getItem(key); } catch (e) { return null; } }
  function keep(store, key, value) { try { window[store].setItem(key, value); } catch (e) { /* defaults then */ } }
  function drop(store, key) { try { window[store].removeItem(key); } catch (e) { /* nothing kept */ } }

  // 1. Back to top.
  var toTopAt = parseInt(body.getAttribute("data-totop"), 10);
  if (!(toTopAt >= 0)) toTopAt = 520;
  function toTop(e) {
    var t = e.target && e.target.closest && e.target.closest("#totop");
    if (!t) return;
    window.scrollTo({ top: 0, behavior: "smooth" });
  }
  doc.addEventListener("click", toTop);
  function showToTop() {
    var b = doc.getElementById("totop");
    if (b) b.classList.toggle("show", window.scrollY > toTopAt);
  }

  // 2. Section highlighting: the link of the last section whose top has passed 92px.
  var secLinks = Array.prototype.slice.call(doc.querySelectorAll(".secnav a[href^='#']"));
  function highlight() {
    var best = null, bestTop = -Infinity;
    secLinks.forEach(function (a) {
      var el = doc.getElementById(a.getAttribute("href").slice(1));
      if (!el) return;
      var top = el.getBoundingClientRect().top;
      if (top <= 92 && top > bestTop) { bestTop = top; best = a; }
    });
    secLinks.forEach(function (a) { a.classList.toggle("on", a === best); });
  }
  var framed = false;
  window.addEventListener("scroll", function () {
    if (framed) return;
    framed = true;
    requestAnimationFrame(function () { framed = false; highlight(); showToTop(); });
  }, { passive: true });
  highlight();
  showToTop();

  // 3. Theme.
  function currentTheme() {
    var t = root.getAttribute("data-theme");
    if (t === "dark" || t === "light") return t;
    return window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  }
  var themeBtn = doc.getElementById("theme");
  if (themeBtn) themeBtn.addEventListener("click", function () {
    var next = currentTheme() === "dark" ? "light" : "dark";
    root.setAttribute("data-theme", next);
    keep("localStorage", "brelvik.theme", next);
    window.dispatchEvent(new CustomEvent("brelvik:theme", { detail: { theme: next } }));
  });

  // 4. Reveal on scroll, with two more nets: a page left blank is the worst failure here.
  var toReveal = Array.prototype.slice.call(doc.querySelectorAll("section[id], .rpanel"));
  function inViewNow() {
    var h = window.innerHeight || root.clientHeight;
    toReveal.forEach(function (el) {
      var r = el.getBoundingClientRect();
      if (r.top < h && r.bottom > 0) el.classList.add("inview");
    });
  }
  if ("IntersectionObserver" in window) {
    var seen = new IntersectionObserver(function (entries) {
      entries.forEach(function (en) {
        if (en.isIntersecting) { en.target.classList.add("inview"); seen.unobserve(en.target); }
      });
    }, { threshold: 0.04, rootMargin: "0px 0px -8% 0px" });
    toReveal.forEach(function (el) { seen.observe(el); });
    requestAnimationFrame(inViewNow);
    setTimeout(inViewNow, 1200);
  } else {
    toReveal.forEach(function (el) { el.classList.add("inview"); });
  }

  // 5. Animate in a panel a tab or toggle has just shown.
  window.__reveal = function (el) {
    if (!el) return;
    el.classList.remove("inview");
    requestAnimationFrame(function () { el.classList.add("inview"); });
  };

  // 6. Auto-refresh: off unless chosen; never while the reader is typing or selecting.
  var refSel = doc.getElementById("autoref");
  if (refSel) {
    var scrollKey = "brelvik.scroll:" + location.pathname;
    var back = load("sessionStorage", scrollKey);
    if (back !== null) {
      drop("sessionStorage", scrollKey);
      var y = parseInt(back, 10);
      if (y > 0) {
        root.style.scrollBehavior = "auto";
        window.scrollTo(0, y);
        // Content that lays out late (fonts, charts) can shorten the page for a moment.
        window.addEventListener("load", function () { window.scrollTo(0, y); root.style.scrollBehavior = ""; });
      }
    }
    var every = parseInt(load("localStorage", "brelvik.autoref"), 10);
    if ([0, 60, 300, 900].indexOf(every) < 0) every = 0;
    refSel.value = String(every);
    var timer = null;
    var busy = function () {
      var a = doc.activeElement;
      if (a && /^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(a.tagName)) return true;
      var s = window.getSelection && window.getSelection();
      return !!s && String(s).length > 2;
    };
    var arm = function () {
      clearTimeout(timer);
      if (every > 0) timer = setTimeout(fire, every * 1000);
    };
    var fire = function () {
      if (busy()) return arm();
      keep("sessionStorage", scrollKey, String(Math.round(window.scrollY)));
      location.reload();
    };
    refSel.addEventListener("change", function () {
      every = parseInt(refSel.value, 10) || 0;
      keep("localStorage", "brelvik.autoref", String(every));
      refSel.blur();
      arm();
    });
    arm();
  }

  // 7. Stale clock: minutes, then hours and a warning once the figures are this old.
  var STALE_MINUTES = 90;
  var clock = doc.querySelector(".staleclock");
  if (clock && clock.parentNode && clock.parentNode.getAttribute("data-generated")) {
    var made = new Date(clock.parentNode.getAttribute("data-generated").replace(" ", "T"));
    var tick = function () {
      if (isNaN(made)) return;
      var mins = Math.max(0, Math.floor((Date.now() - made.getTime()) / 60000));
      var text;
      if (mins < 1) text = "fetched just now";
      else if (mins === 1) text = "fetched 1 minute ago";
      else if (mins < STALE_MINUTES) text = "fetched " + mins + " minutes ago";
      else text = "fetched " + Num.figure(mins / 60, { dp: 1 }) + " hours ago \u2014 re-run to refresh";
      clock.textContent = text;
      clock.parentNode.classList.toggle("warn", mins >= STALE_MINUTES);
    };
    tick();
    setInterval(tick, 30000);
  }

  // 8. A wide table scrolls in its own box instead of widening the page.
  Array.prototype.forEach.call(doc.querySelectorAll("table"), function (t) {
    if (t.parentNode.classList && t.parentNode.classList.contains("tscroll")) return;
    var box = doc.createElement("div");
    box.className = "tscroll";
    t.parentNode.insertBefore(box, t);
    box.appendChild(t);
  });

  // 9. Folding long tables at the sparse level. Rows are hidden, never removed, so every figure
  // is still in the page. Show everything, switched on later, opens them all and hides the
  // controls; switched off, it folds them again.
  var fold = parseInt(body.getAttribute("data-fold"), 10), folds = [];
  if (fold > 0 && !body.hasAttribute("data-showall")) {
    var min = parseInt(body.getAttribute("data-fold-min"), 10);
    if (!(min >= 0)) min = fold + 2;
    Array.prototype.forEach.call(doc.querySelectorAll("table"), function (t) {
      var tb = t.tBodies[0];
      if (!tb || tb.rows.length <= min) return;
      var rows = Array.prototype.slice.call(tb.rows, fold);
      var n = Num.figure(tb.rows.length, { dp: 0 });
      var btn = doc.createElement("button");
      btn.type = "button";
      btn.className = "showall tfold";
      var set = function (open) {
        rows.forEach(function (r) { r.hidden = !open; });
        btn.textContent = open ? "Show fewer" : "Show all " + n + " rows";
        if (open) btn.setAttribute("data-open", "1"); else btn.removeAttribute("data-open");
        btn.setAttribute("aria-expanded", open ? "true" : "false");
      };
      set(false);
      btn.addEventListener("click", function () { set(btn.getAttribute("data-open") !== "1"); });
      var after = t.parentNode.classList.contains("tscroll") ? t.parentNode : t;
      after.parentNode.insertBefore(btn, after.nextSibling);
      folds.push({ btn: btn, set: set });
    });
  }
  window.addEventListener("brelvik:showall", function (e) {
    var on = !!(e.detail && e.detail.on);
    folds.forEach(function (f) { f.set(on); f.btn.hidden = on; });
  });
})();

/* The drawer. */
(function () {
  "use strict";
  var drawer = document.getElementById("drawer"), menu = document.getElementById("menubtn");
  if (!drawer || !menu) return;
  function open() {
    drawer.hidden = false;
    var first = drawer.querySelector("a");
    if (first) first.focus();
  }
  function close() {
    if (drawer.hidden) return;
    drawer.hidden = true;
    menu.focus();
  }
  menu.addEventListener("click", open);
  var x = document.getElementById("drawerclose");
  if (x) x.addEventListener("click", close);
  drawer.addEventListener("click", function (e) { if (e.target === drawer) close(); });
  document.addEventListener("keydown", function (e) { if (e.key === "Escape") close(); });
})();

/* Show everything: the page changes at once and the choice is stored without waiting for the
   answer; a store that fails leaves the page as the owner set it, for this visit. */
(function () {
  "use strict";
  var btn = document.getElementById("showall");
  if (!btn) return;
  btn.addEventListener("click", function () {
    var on = !document.body.hasAttribute("data-showall");
    if (on) document.body.setAttribute("data-showall", "1"); else document.body.removeAttribute("data-showall");
    btn.setAttribute("aria-pressed", on ? "true" : "false");
    btn.textContent = on ? "Showing everything" : "Show everything";
    window.dispatchEvent(new CustomEvent("brelvik:showall", { detail: { on: on } }));
    try {
      Base.postJSON("/api/settings", { show_all: on }).catch(function () {});
    } catch (e) { /* the page has already changed */ }
  });
})();

/* Install as an app, and the service worker that keeps the shell's static files. */
(function () {
  "use strict";
  var btn = document.getElementById("installapp"), offer = null;
  var standalone = window.matchMedia && window.matchMedia("(display-mode: standalone)").matches;
  window.addEventListener("beforeinstallprompt", function (e) {
    e.preventDefault();
    if (standalone || !btn) return;
    offer = e;
    btn.hidden = false;
  });
  if (btn) btn.addEventListener("click", function () {
    if (!offer) return;
    var o = offer;
    offer = null;
    btn.hidden = true;
    try { o.prompt(); } catch (e) { /* the browser withdrew its offer */ }
  });
  window.addEventListener("appinstalled", function () { offer = null; if (btn) btn.hidden = true; });
  window.addEventListener("load", function () {
    if ("serviceWorker" in navigator) navigator.serviceWorker.register("/sw.js").catch(function () {});
  });
})();

/* First-run tour on three pages. */
(function () {
  "use strict";
  // Held this long, a parcel's gain is discounted.
  var DISCOUNT_MONTHS = 12;
  var STEPS = {
    portfolio: [
      [".recon", "Start here. Every figure on this page ties back to your statement, and this strip shows the checks it passed."],
      ["#s-money", "The money story: what you actually paid in, what the account is worth, and the return measured two ways."],
      [".pagekey", "Green ink with a dot is a live market price. Everything else comes from your statement."],
      ["#tab-all", "Two views of the account: what you hold now, and everything ever opened."],
      ["#s-shape", "Every holding drawn as a tile, sized by value. Open your funds up to see the companies you actually own."],
      [".secnav", "These headings jump straight to a section. That is the tour - the page is yours."]],
    tax: [
      ["#a-pdf", "Your working papers download here once a financial year is complete."],
      ["#a-unreal", "The open position valued today, split by the " + DISCOUNT_MONTHS + "-month discount line."],
      ["#a-q", "Capital account or revenue account is a real question. This page shows both answers until you record one."]],
    accounts: [
      ["#a-upload", "Drop your broker statement here. Excel or CSV; nothing is imported until you confirm what the columns mean."],
      ["#a-yours", "Everything held about you is listed here, and all of it can be exported or deleted."]]
  };
  var seg = location.pathname.split("/").pop().replace(/\.html$/, "");
  var page = seg || "overview";
  if (!STEPS[page]) return;
  var key = "brelvik.tour.v1." + page, done;
  try { done = localStorage.getItem(key); } catch (e) { return; }
  if (done) return;
  var steps = STEPS[page].map(function (s) { return [document.querySelector(s[0]), s[1]]; })
    .filter(function (s) { return s[0]; });
  if (!steps.length) return;
  var ring, card, at = 0;
  function end() {
    try { localStorage.setItem(key, "1"); } catch (e) { /* shown again next time */ }
    if (ring) ring.remove();
    if (card) card.remove();
    document.removeEventListener("keydown", onKey);
  }
  function onKey(e) { if (e.key === "Escape") end(); }
  function draw() {
    var el = steps[at][0];
    el.scrollIntoView({ block: "center" });
    var r = el.getBoundingClientRect(), sx = window.scrollX, sy = window.scrollY;
    ring.style.left = (r.left + sx - 6) + "px";
    ring.style.top = (r.top + sy - 6) + "px";
    ring.style.width = (r.width + 12) + "px";
    ring.style.height = (r.height + 12) + "px";
    var left = Math.max(12, Math.min(r.left, window.innerWidth - 372));
    card.style.left = (left + sx) + "px";
    card.style.top = (r.bottom + sy + 14) + "px";
    card.textContent = "";
    var p = document.createElement("p");
    p.textContent = steps[at][1];
    var row = document.createElement("div");
    row.className = "tourbtns";
    var count = document.createElement("span");
    count.textContent = (at + 1) + " of " + steps.length;
    var skip = document.createElement("button");
    skip.type = "button";
    skip.className = "clink";
    skip.textContent = "Skip tour";
    skip.addEventListener("click", end);
    var next = document.createElement("button");
    next.type = "button";
    next.className = "showall touron";
    next.textContent = at === steps.length - 1 ? "Done" : "Next";
    next.addEventListener("click", function () {
      if (at === steps.length - 1) return end();
      at += 1;
      draw();
    });
    row.appendChild(count);
    row.appendChild(skip);
    row.appendChild(next);
    card.appendChild(p);
    card.appendChild(row);
  }
  setTimeout(function () {
    ring = document.createElement("div");
    ring.className = "tourring";
    card = document.createElement("div");
    card.className = "tourcard";
    card.setAttribute("role", "dialog");
    document.body.appendChild(ring);
    document.body.appendChild(card);
    document.addEventListener("keydown", onKey);
    draw();
  }, 1400);
})();

/* The sample account's buttons, wherever a page draws one (the band on every page, the empty
   state, the Accounts page): post the action, then open the page the answer names. */
(function () {
  "use strict";
  document.addEventListener("click", function (e) {
    var btn = e.target.closest ? e.target.closest("button[data-sample]") : null;
    if (!btn || btn.disabled) return;
    var action = btn.getAttribute("data-sample");
    if (action !== "load" && action !== "remove") return;
    var box = btn.parentNode;
    var say = box && box.querySelector(".samplemsg");
    btn.disabled = true;
    if (say) say.textContent = action === "load" ? "Loading the sample account\u2026" : "Removing the sample account\u2026";
    Base.postJSON("/api/sample/" + action, {}).then(function (reply) {
      if (reply && reply.ok) { window.location.href = "/" + reply.go; return; }
      throw new Error(reply && reply.error ? reply.error : "Brelvik did not say why.");
    }).catch(function (err) {
      btn.disabled = false;
      var words = (action === "load" ? "The sample account could not be loaded: " : "The sample account could not be removed: ") + Base.failure(err);
      if (say) say.textContent = words; else window.alert(words);
    });
  });
})();

/* Downloads: the desktop window's browser does not download, so the server writes the file into
   the owner's Downloads folder and this strip says where, with a way to show it. */
(function () {
  "use strict";
  var panel = null;
  function size(bytes) {
    return bytes > 1048576 ? (bytes / 1048576).toFixed(1) + " MB" : Math.max(1, Math.round(bytes / 1024)) + " KB";
  }
  function strip() {
    if (!panel) {
      panel = document.createElement("div");
      panel.id = "dlpanel";
      panel.className = "dlpanel";
      panel.setAttribute("role", "status");
      document.body.appendChild(panel);
    }
    panel.hidden = false;
    return panel;
  }
  function draw(state, name, text, reply) {
    var p = strip();
    p.innerHTML = "";
    var row = document.createElement("div");
    row.className = "dl-row" + (state ? " " + state : "");
    var b = document.createElement("b");
    b.className = "dl-name";
    b.textContent = name;
    var t = document.createElement("span");
    t.className = "dl-txt";
    t.textContent = " " + text;
    row.appendChild(b);
    row.appendChild(t);
    if (!state) {
      var bar = document.createElement("div");
      bar.className = "dl-bar";
      row.appendChild(bar);
    } else {
      if (reply && reply.path) {
        var show = document.createElement("button");
        show.type = "button";
        show.className = "showall";
        show.textContent = "Show me";
        show.addEventListener("click", function () {
          Base.postJSON("/api/reveal", { path: reply.path }).then(function (r) {
            if (!r || !r.ok) t.textContent = " " + ((r && r.error) || "It could not be shown.");
          }, function () { t.textContent = " It could not be shown."; });
        });
        row.appendChild(show);
      }
      var close = document.createElement("button");
      close.type = "button";
      close.className = "showall";
      close.textContent = "Close";
      close.addEventListener("click", function () { p.hidden = true; });
      row.appendChild(close);
    }
    p.appendChild(row);
  }
  document.addEventListener("click", function (e) {
    var el = e.target.closest ? e.target.closest("[data-download]") : null;
    if (!el) return;
    e.preventDefault();
    if (el.disabled) return;
    el.disabled = true;
    draw("", el.getAttribute("data-dl-label") || "Preparing your file", "Saving to your Downloads folder\u2026");
    var ask = { what: el.getAttribute("data-download") };
    // A button for one named report (a year's working papers) asks for that file.
    if (el.getAttribute("data-file")) ask.file = el.getAttribute("data-file");
    Base.postJSON("/api/download", ask).then(function (reply) {
      el.disabled = false;
      if (!reply || !reply.ok) return draw("bad", "Not saved", (reply && reply.error) || "Brelvik did not say why.");
      draw("good", "Saved \u2014 " + reply.name, size(reply.bytes) + " in " + reply.folder, reply);
    }, function (err) {
      el.disabled = false;
      draw("bad", "Not saved", Base.failure(err));
    });
  });
})();
