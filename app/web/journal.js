/* The Decisions section's two forms: record a decision, review one. They ask the console's
   questions and post the answers as they were typed; the server's journal checks every answer
   and says what to put right, so these checks only save a round trip. A recorded answer reloads
   the page at the section, where the decision now shows in the table and on the value chart. */
(function () {
  "use strict";
  var $ = Base.$;
  var UNREACHABLE = "Brelvik did not answer. Is it still running?";

  function value(id) { var el = $(id); return el ? String(el.value).trim() : ""; }
  function say(box, words, bad) {
    if (!box) return;
    box.textContent = words;
    box.className = bad ? "db" : "";
  }
  // A whole number as the console accepts one: digits with an optional sign.
  function whole(text) { return /^[+-]?\d+$/.test(text); }
  function number(text) { return text !== "" && isFinite(Number(text)); }

  function send(form, box, url, body) {
    var button = form.querySelector("button[type=submit]");
    if (button) button.disabled = true;
    say(box, "Saving...");
    Base.postJSON(url, body).then(function (reply) {
      if (reply && reply.ok) {
        window.location.hash = "s-journal";
        return window.location.reload();
      }
      if (button) button.disabled = false;
      say(box, (reply && reply.error) || "Could not record that.", true);
    }, function () {
      if (button) button.disabled = false;
      say(box, UNREACHABLE, true);
    });
  }

  // The first question left unanswered or answered with the wrong kind, in the console's order.
  function firstProblem(checks) {
    for (var i = 0; i < checks.length; i++) if (checks[i][0]) return checks[i];
    return null;
  }

  var record = $("jr-form");
  if (record) record.addEventListener("submit", function (e) {
    e.preventDefault();
    var box = $("jr-msg");
    var horizon = value("jr-horizon"), confidence = value("jr-confidence");
    var expected = value("jr-expected"), price = value("jr-price");
    var problem = firstProblem([
      [!value("jr-symbol"), "jr-symbol", "The symbol, or a label for the whole portfolio, is needed."],
      [!value("jr-action"), "jr-action", "Choose an action."],
      [!value("jr-thesis"), "jr-thesis", "The thesis is needed."],
      [!value("jr-falsifier"), "jr-falsifier", "The falsifier is needed: what would tell you this was wrong?"],
      [!whole(horizon), "jr-horizon", horizon ? "The horizon has to be a whole number of months." : "The horizon in months is needed."],
      [!whole(confidence), "jr-confidence", confidence ? "Confidence has to be a whole number, 1 to 10." : "Confidence 1-10 is needed."],
      [expected !== "" && !number(expected), "jr-expected", "The expected return has to be a number, like 12.5."],
      [price !== "" && !number(price), "jr-price", "The price has to be a number."]
    ]);
    if (problem) {
      say(box, problem[2], true);
      if ($(problem[1])) $(problem[1]).focus();
      return;
    }
    send(record, box, "/api/journal", {
      symbol: value("jr-symbol"), action: value("jr-action"), thesis: value("jr-thesis"),
      falsifier: value("jr-falsifier"), horizon_months: horizon, confidence: confidence,
      expected_return_pct: expected, price_at_decision: price, triggered_by: value("jr-prompted")
    });
  });

  var review = $("jv-form");
  var pick = $("jv-id");
  // What the owner wrote at the time, beside the questions that judge it.
  function showSaid() {
    var option = pick && pick.options[pick.selectedIndex];
    if ($("jv-thesis")) $("jv-thesis").textContent = option ? option.getAttribute("data-thesis") || "" : "";
    if ($("jv-falsifier")) $("jv-falsifier").textContent = option ? option.getAttribute("data-falsifier") || "" : "";
  }
  if (pick) { pick.addEventListener("change", showSaid); showSaid(); }
  if (review) review.addEventListener("submit", function (e) {
    e.preventDefault();
    var box = $("jv-msg");
    var chosen = review.querySelector("input[name=triggered]:checked");
    var outcome = value("jv-outcome"), score = value("jv-score");
    var problem = firstProblem([
      [!chosen, "jv-id", "Say whether the falsifier triggered: yes or no."],
      [outcome !== "" && !number(outcome), "jv-outcome", "The return has to be a number, like -4.5."],
      [!whole(score), "jv-score", score ? "The process score has to be a whole number, 1 to 10." : "The process score is needed."]
    ]);
    if (problem) {
      say(box, problem[2], true);
      if ($(problem[1])) $(problem[1]).focus();
      return;
    }
    send(review, box, "/api/journal/review", {
      id: value("jv-id"), triggered: chosen.value, outcome_return_pct: outcome,
      process_score: score, lesson: value("jv-lesson")
    });
  });

  // A link to the section's forms opens the one it names.
  function openNamed() {
    var target = window.location.hash && document.getElementById(window.location.hash.slice(1));
    if (target && target.tagName === "DETAILS") target.open = true;
  }
  window.addEventListener("hashchange", openNamed);
  openNamed();
})();
