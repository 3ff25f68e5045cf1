/* The overview's "Mark as seen": records the watched figures as they stand now, then reloads the
   page, whose "What changed" then measures from this moment. */
(function () {
  "use strict";
  var btn = document.querySelector("button[data-seen]");
  if (!btn) return;
  var say = btn.parentNode.querySelector(".seenmsg");
  btn.addEventListener("click", function () {
    btn.disabled = true;
    if (say) { say.textContent = "Saving\u2026"; say.className = "seenmsg"; }
    Base.postJSON("/api/seen", {}).then(function (reply) {
      if (reply && reply.ok) {
        window.location.hash = "o-changed";
        return window.location.reload();
      }
      throw new Error(reply && reply.error ? reply.error : "Brelvik did not say why.");
    }).catch(function (err) {
      btn.disabled = false;
      if (say) { say.textContent = "Could not mark the figures as seen: " + Base.failure(err); say.className = "seenmsg db"; }
    });
  });
})();
