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

  return { $: $, esc: esc, failure: failure, replyOf: replyOf, postJSON: postJSON };
})();
