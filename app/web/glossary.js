/* Glossary: marks the embedded glossary's terms in the page's own text once, at load, and shows
   a term's card on hover or focus. Marks are spans of class "gl"; the card is #gltip. */
(function () {
  "use strict";
  var terms = window.BRELVIK_GLOSSARY;
  if (!terms || typeof terms !== "object") return;
  var names = Object.keys(terms);
  if (!names.length) return;

  // Longest first, so a phrase claims its text before a shorter term inside it can.
  names.sort(function (a, b) { return b.length - a.length; });
  var byLower = {};
  names.forEach(function (n) { byLower[n.toLowerCase()] = n; });

  // Only the syntax characters: with the "u" flag any other escape is itself an error.
  function escaped(s) { return s.replace(/[\\^$.*+?()[\]{}|\/]/g, "\\$&"); }
  var pattern;
  try {
    pattern = new RegExp("(?<![\\p{L}\\p{N}_-])(?:" + names.map(escaped).join("|") + ")(?![\\p{L}\\p{N}_-])", "giu");
  } catch (e) {
    return;  // a browser without look-behind gets no marks rather than wrong ones
  }

  // Structure, controls and charts are never marked: headings, a figure's or a tile's label and
  // navigation are not prose, a link or a control already does something on click, and a mark
  // inside a chart label would make the label vanish. Names compare in upper case so SVG's lower-case names match too.
  var SKIP_TAGS = {SCRIPT: 1, STYLE: 1, A: 1, BUTTON: 1, CODE: 1, PRE: 1, H1: 1, H2: 1, H3: 1, TH: 1, SVG: 1,
    TEXT: 1, OPTION: 1, TEXTAREA: 1, SELECT: 1, LABEL: 1, SUMMARY: 1, NAV: 1, NOSCRIPT: 1, TEMPLATE: 1};
  var SKIP_CLASSES = ["gl", "topbar", "eyebrow", "chart", "chartsm", "mapbox", "readout", "drawer", "lvlbar", "lbl", "tl"];

  var tip = null;
  var verdicts = new Map();
  function skipped(el) {
    if (!el || el === document.body || el.nodeType !== 1) return false;
    if (verdicts.has(el)) return verdicts.get(el);
    var out = false;
    if (SKIP_TAGS[el.tagName.toUpperCase()] || el.id === "gltip" || el.isContentEditable) out = true;
    else {
      var cls = (el.getAttribute("class") || "").split(/\s+/);
      for (var i = 0; i < SKIP_CLASSES.length && !out; i++) if (cls.indexOf(SKIP_CLASSES[i]) >= 0) out = true;
    }
    if (!out) out = skipped(el.parentNode);
    verdicts.set(el, out);
    return out;
  }

  var nodes = [];
  var walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT, {
    acceptNode: function (node) {
      if (node.nodeValue.trim().length <= 2) return NodeFilter.FILTER_REJECT;
      return skipped(node.parentNode) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT;
    }
  });
  while (walker.nextNode()) nodes.push(walker.currentNode);

  // The first three mentions of a term on the page are marked; later ones would only clutter.
  var mentions = {};
  nodes.forEach(function (node) {
    var text = node.nodeValue, at = 0, m, frag = null;
    pattern.lastIndex = 0;
    while ((m = pattern.exec(text)) !== null) {
      var term = byLower[m[0].toLowerCase()];
      if (!term) continue;
      // A word in capitals where the term has small letters is a code ("GOLD", a ticker), not
      // the term; a term that is itself in capitals ("VIX", "CPI") is written so.
      if (m[0] === m[0].toUpperCase() && term !== term.toUpperCase()) continue;
      mentions[term] = (mentions[term] || 0) + 1;
      if (mentions[term] > 3) continue;
      if (!frag) frag = document.createDocumentFragment();
      if (m.index > at) frag.appendChild(document.createTextNode(text.slice(at, m.index)));
      var mark = document.createElement("span");
      mark.className = "gl";
      mark.tabIndex = 0;
      mark.setAttribute("role", "button");
      mark.setAttribute("data-term", term);
      mark.setAttribute("aria-label", m[0] + ": definition");
      mark.textContent = m[0];
      frag.appendChild(mark);
      at = m.index + m[0].length;
    }
    if (!frag) return;
    if (at < text.length) frag.appendChild(document.createTextNode(text.slice(at)));
    node.parentNode.replaceChild(frag, node);
  });

  tip = document.createElement("div");
  tip.id = "gltip";
  tip.setAttribute("role", "tooltip");
  document.body.appendChild(tip);

  var GAP = 9, EDGE = 10;
  function place(mark) {
    var r = mark.getBoundingClientRect();
    var w = tip.offsetWidth, h = tip.offsetHeight;
    var vw = document.documentElement.clientWidth || window.innerWidth, vh = window.innerHeight;
    var below = r.bottom + GAP, above = r.top - GAP - h, top;
    tip.style.maxHeight = "";
    if (below + h <= vh - EDGE) top = below;
    else if (above >= EDGE) top = above;
    else {
      // Neither side has room for the whole card: take the roomier side and cut the card to it,
      // so it never lies over the term it explains.
      var roomBelow = vh - EDGE - below, roomAbove = r.top - GAP - EDGE;
      if (roomBelow >= roomAbove) { top = below; tip.style.maxHeight = Math.max(0, roomBelow) + "px"; }
      else { top = EDGE; tip.style.maxHeight = Math.max(0, roomAbove) + "px"; }
    }
    var left = Math.max(EDGE, Math.min(r.left, vw - EDGE - w));
    tip.style.top = Math.round(top) + "px";
    tip.style.left = Math.round(left) + "px";
  }

  var shown = null, focusedAt = 0;
  function show(mark) {
    var term = mark.getAttribute("data-term"), entry = terms[term];
    if (!entry) return;
    tip.textContent = "";
    var head = document.createElement("h4");
    head.textContent = term;
    tip.appendChild(head);
    var d = document.createElement("p");
    d.textContent = entry.d || "";
    tip.appendChild(d);
    if (entry.a) {
      var a = document.createElement("p");
      a.className = "aff";
      a.textContent = entry.a;
      tip.appendChild(a);
    }
    if (entry.r && entry.r.length) {
      var rel = document.createElement("div");
      rel.className = "rel";
      rel.appendChild(document.createTextNode("related "));
      entry.r.forEach(function (name) {
        var chip = document.createElement("span");
        chip.textContent = name;
        rel.appendChild(chip);
      });
      tip.appendChild(rel);
    }
    tip.classList.add("on");
    shown = mark;
    place(mark);
  }
  function hide() {
    tip.classList.remove("on");
    shown = null;
  }
  // Focusing a term scrolls it into view; that scroll belongs to the focus and moves the card
  // with the term instead of putting it away. Any other scroll hides it.
  function scrolled() {
    if (shown && shown === document.activeElement && Date.now() - focusedAt < 800) place(shown);
    else hide();
  }

  function markOf(target) { return target && target.closest ? target.closest("span.gl") : null; }
  document.addEventListener("mouseover", function (e) { var m = markOf(e.target); if (m) show(m); });
  document.addEventListener("mouseout", function (e) {
    var m = markOf(e.target);
    if (m && !(e.relatedTarget && m.contains(e.relatedTarget))) hide();
  });
  document.addEventListener("focusin", function (e) {
    var m = markOf(e.target);
    if (!m) return;
    focusedAt = Date.now();
    show(m);
  });
  document.addEventListener("focusout", function (e) { if (markOf(e.target)) hide(); });
  document.addEventListener("keydown", function (e) { if (e.key === "Escape") hide(); });
  window.addEventListener("scroll", scrolled, {capture: true, passive: true});
})();
