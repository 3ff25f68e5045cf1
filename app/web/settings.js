/* The Settings page in the browser: a level card or the jurisdiction selector posts the choice
   and reloads, so the page shown is always the server's; the problem report is fetched when
   asked, shown whole, and copied only when the owner says so. Nothing is sent anywhere else. */
(function () {
  "use strict";
  var doc = document;
  var BUILDING = "Building\u2026";
  var SHOWN = "This is the whole report. Nothing has been sent.";
  var COPIED = "Copied. Paste it into an email.";
  var BY_HAND = "Select the text above and copy it by hand.";

  var $ = Base.$, failure = Base.failure;

  // The settings change, answered with the settings as they now are; a refusal in its words.
  function post(body) { return Base.postJSON("/api/settings", body); }

  /* ---- Level cards ---- */

  Array.prototype.forEach.call(doc.querySelectorAll(".lvlpick"), function (button) {
    button.addEventListener("click", function () {
      button.disabled = true;
      post({ level: button.getAttribute("data-pick") }).then(function () { location.reload(); },
        function () { button.disabled = false; });
    });
  });

  /* ---- Where you file ---- */

  var pick = $("jpick");
  var jnote = $("jnote");
  if (pick) pick.addEventListener("change", function () {
    if (!pick.value) return;
    if (jnote) jnote.textContent = "";
    post({ jurisdiction: pick.value }).then(function (reply) {
      if (reply && reply.ok) return location.reload();
      if (jnote) jnote.textContent = (reply && reply.error) || "Not changed.";
    }, function (err) { if (jnote) jnote.textContent = failure(err); });
  });

  /* ---- The problem report ---- */

  var make = $("supmake");
  var copy = $("supcopy");
  var out = $("supout");
  var note = $("supnote");
  var words = $("supmsg");
  function say(text) { if (note) note.textContent = text; }

  if (make) make.addEventListener("click", function () {
    say(BUILDING);
    fetch("/api/support", { credentials: "same-origin", cache: "no-store" }).then(function (r) {
      if (!r.ok) throw new Error("Brelvik answered " + r.status + " " + r.statusText + ".");
      return r.json();
    }).then(function (reply) {
      var report = reply && typeof reply.text === "string" ? reply.text : "";
      var typed = words ? words.value.trim() : "";
      out.textContent = typed ? "What happened:\n" + typed + "\n\n" + report : report;
      out.hidden = false;
      copy.hidden = false;
      say(SHOWN);
    }).catch(function (err) { say(failure(err)); });
  });

  // Through a temporary text area and the browser's copy command; true when it copied.
  function copyByCommand(text) {
    var area = doc.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.top = "-1000px";
    doc.body.appendChild(area);
    area.select();
    var done = false;
    try { done = doc.execCommand("copy"); } catch (e) { done = false; }
    doc.body.removeChild(area);
    return done;
  }

  if (copy) copy.addEventListener("click", function () {
    var text = out.textContent;
    function fallback() { say(copyByCommand(text) ? COPIED : BY_HAND); }
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(function () { say(COPIED); }, fallback);
    } else {
      fallback();
    }
  });
})();
