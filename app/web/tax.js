/* The tax page's year picker: every year with disposals is on the page and one is shown. The
   anchors of the in-page index move with it, so "Capital gains" always leads to the year on
   screen. */
(function () {
  "use strict";
  var pick = document.getElementById("fypick");
  if (!pick) return;
  function show(fy) {
    var blocks = document.querySelectorAll(".fyblock");
    for (var i = 0; i < blocks.length; i++) {
      var shown = blocks[i].getAttribute("data-fy") === fy;
      blocks[i].hidden = !shown;
      var sections = blocks[i].querySelectorAll("section[data-id]");
      for (var j = 0; j < sections.length; j++) {
        if (shown) sections[j].id = sections[j].getAttribute("data-id");
        else sections[j].removeAttribute("id");
      }
    }
    var name = document.getElementById("fyname");
    if (name) name.textContent = fy;
  }
  pick.addEventListener("change", function () { show(pick.value); });
})();
