/* The markets page's heatmap: one panel per period, one tab each; choosing a tab shows only its
   panel. Without the script the first panel (one month) is what shows. */
(function () {
  "use strict";
  var tabs = Array.prototype.slice.call(document.querySelectorAll("#m-heat [role=tab]"));
  var panels = Array.prototype.slice.call(document.querySelectorAll("#m-heat .heatpanel"));
  tabs.forEach(function (tab) {
    tab.addEventListener("click", function () {
      var period = tab.getAttribute("data-period");
      tabs.forEach(function (t) { t.setAttribute("aria-selected", t === tab ? "true" : "false"); });
      panels.forEach(function (p) { p.hidden = p.getAttribute("data-period") !== period; });
    });
  });
})();
