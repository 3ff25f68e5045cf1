/* The tax page's year picker is a plain form (tax.html?fy=FY2024); choosing a year loads it
   without the click on "Show". */
(function () {
  "use strict";
  var pick = document.getElementById("fypick");
  if (!pick || !pick.form) return;
  var show = document.getElementById("fyshow");
  if (show) show.hidden = true;
  pick.addEventListener("change", function () { pick.form.submit(); });
})();
