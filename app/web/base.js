/* What every page script shares, loaded before any of them: finding an element by id, escaping
   outside text for HTML, the words of a failure, and posting JSON to the server. It only
   defines; nothing here runs against the page. */
window.Base = (function () {
  "use strict";

  function $(id) { return document.getElementById(id); }

  // Every text a reply or a statement carries is escaped before it is drawn as HTML.
  function esc(s) {
    return String(s === null || s === undefined ? "" : s).replace(/[&<>"']/g, function (c) { return "&#" + c.charCodeAt(0) + ";"; });
  }

  function failure(err) { return err && err.message ? err.message : String(err); }

  // A reply's JSON; an answer that is not JSON is a refusal in the status's words.
  function replyOf(r) {
    return r.json().catch(function () { return { ok: false, error: "Brelvik answered " + r.status + " " + r.statusText + "." }; });
  }

  function postJSON(url, body) {
    return fetch(url, {
      method: "POST", credentials: "same-origin",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify(body),
    }).then(replyOf);
  }

  // A question drawn in the page, never the browser's own dialog (which blocks the page and, in
  // the desktop window, can open behind it or not at all). "Keep it", the backdrop or Escape
  // close it; closing removes it, so no empty overlay is ever left catching clicks.
  function confirm(question, detail, yes, onYes) {
    var box = document.createElement("div");
    box.id = "confirmbox";
    box.className = "confirmbox";
    box.setAttribute("role", "dialog");
    box.setAttribute("aria-modal", "true");
    var inner = document.createElement("div");
    inner.className = "confirm-in";
    var h = document.createElement("h3");
    h.textContent = question;
    var p = document.createElement("p");
    p.textContent = detail || "";
    var btns = document.createElement("div");
    btns.className = "confirm-btns";
    var keep = document.createElement("button");
    keep.type = "button";
    keep.className = "showall";
    keep.textContent = "Keep it";
    var go = document.createElement("button");
    go.type = "button";
    go.className = "showall danger";
    go.textContent = yes || "Delete";
    btns.appendChild(keep);
    btns.appendChild(go);
    inner.appendChild(h);
    inner.appendChild(p);
    inner.appendChild(btns);
    box.appendChild(inner);
    function close() {
      document.removeEventListener("keydown", onKey);
      if (box.parentNode) box.parentNode.removeChild(box);
    }
    function onKey(e) { if (e.key === "Escape") close(); }
    keep.addEventListener("click", close);
    box.addEventListener("click", function (e) { if (e.target === box) close(); });
    go.addEventListener("click", function () { close(); onYes(); });
    document.addEventListener("keydown", onKey);
    document.body.appendChild(box);
    go.focus();
  }

  return { $: $, esc: esc, failure: failure, replyOf: replyOf, postJSON: postJSON, confirm: confirm };
})();
