/* The Accounts page in the browser: the drop zone and the status panel under it, the mapping
   screen for a file no reader recognises, the rebuild box that names each page as the server
   rebuilds it, the splits form, and the answers about transfers between accounts. Every text
   that arrives in a reply came from a file the owner chose or a message about one, so all of it
   is escaped before it is drawn. Counts use the browser's own thousands grouping: they are
   counts of the owner's rows, not figures that must read as the server prints them. */
(function () {
  "use strict";
  var doc = document;
  // How often the rebuild box asks for progress while a rebuild runs.
  var POLL_MS = 700;
  var NOT_LOADED = "Not loaded \u2014 nothing was changed.";
  var NOT_IMPORTED = "Not imported \u2014 nothing was changed.";
  var UNREACHABLE = "Could not reach Brelvik.";

  var $ = Base.$, esc = Base.esc, failure = Base.failure, replyOf = Base.replyOf, postJSON = Base.postJSON;
  function isNum(v) { return typeof v === "number" && isFinite(v); }
  function count(n) { return isNum(n) ? n.toLocaleString() : "\u2014"; }
  // "1 holding", "3 holdings".
  function counted(n, one, many) { return count(n) + " " + (n === 1 ? one : many); }
  function list(v) { return Array.isArray(v) ? v : []; }
  function text(v) { return typeof v === "string" ? v : ""; }
  // Only a web address becomes a link; anything else a reply calls a source stays unlinked.
  function webAddress(s) { return /^https?:\/\//i.test(text(s)); }

  /* ---- The status panel ---- */

  var panel = $("upstatus");
  function show(state, html) {
    if (!panel) return;
    panel.className = "upstatus " + state;
    panel.innerHTML = html;
    panel.hidden = false;
  }
  function refused(heading, why) { show("bad", "<b>" + esc(heading) + "</b><pre>" + esc(why) + "</pre>"); }

  /* ---- Sending a file ---- */

  var drop = $("drop");
  var input = $("fileinput");

  function send(file) {
    if (!file) return;
    show("busy", "<b>Reading " + esc(file.name) + "</b><br>Checking it before anything is replaced.");
    var form = new FormData();
    form.append("file", file, file.name);
    var platform = $("platform");
    if (platform && platform.value) form.append("platform", platform.value);
    // Reading a statement may first need a table fetched (the exchange rates); the server names
    // such work while the upload waits on it.
    var waiting = true;
    var watchReading = function () {
      if (!waiting) return;
      fetch("/api/rebuild/status", { credentials: "same-origin", cache: "no-store" }).then(function (r) {
        return r.ok ? r.json() : {};
      }).then(function (s) {
        if (!waiting) return;
        if (s && text(s.activity)) show("busy", "<b>Reading " + esc(file.name) + "</b><br>" + esc(s.activity));
        setTimeout(watchReading, POLL_MS);
      }, function () { /* the answer to the upload says what happened */ });
    };
    setTimeout(watchReading, POLL_MS);
    var answered = function () { waiting = false; };
    fetch("/api/upload", { method: "POST", credentials: "same-origin", body: form }).then(replyOf).then(function (reply) {
      answered();
      if (reply && reply.needs_mapping) return openMapping(reply);
      if (reply && reply.ok && text(reply.rates_missing)) {
        show("bad", "<b>" + esc(reply.file || file.name) + " was kept, but it cannot be read yet for want of " +
          "exchange rates.</b><pre>" + esc(reply.rates_missing) + "</pre>");
        return watchRebuild();
      }
      if (reply && reply.ok) {
        show("good", "<b>" + esc(reply.message) + "</b><br>" + esc(reply.file || file.name) +
          " is now the statement every page reads.");
        return watchRebuild();
      }
      refused(NOT_LOADED, (reply && reply.error) || "Upload failed.");
    }, function (err) { answered(); refused(NOT_LOADED, failure(err)); });
  }

  if (drop && input) {
    var dragging = function (e) {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
      drop.classList.add("over");
    };
    drop.addEventListener("dragenter", dragging);
    drop.addEventListener("dragover", dragging);
    drop.addEventListener("dragleave", function (e) {
      if (!drop.contains(e.relatedTarget)) drop.classList.remove("over");
    });
    drop.addEventListener("drop", function (e) {
      e.preventDefault();
      drop.classList.remove("over");
      var files = e.dataTransfer && e.dataTransfer.files;
      if (files && files.length) send(files[0]);
    });
    drop.addEventListener("click", function (e) {
      // The label opens the chooser itself, and its click on the input bubbles up here.
      if (e.target === input || (e.target.closest && e.target.closest("label"))) return;
      input.click();
    });
    drop.addEventListener("keydown", function (e) {
      if (e.target !== drop || (e.key !== "Enter" && e.key !== " ")) return;
      e.preventDefault();
      input.click();
    });
    input.addEventListener("change", function () {
      var file = input.files && input.files[0];
      // Cleared, so choosing the same file again after a refusal sends it again.
      input.value = "";
      send(file);
    });
  }
  // A file dropped beside the drop zone would make the browser leave the page to show it.
  window.addEventListener("dragover", function (e) { e.preventDefault(); });
  window.addEventListener("drop", function (e) {
    e.preventDefault();
    if (drop) drop.classList.remove("over");
  });

  /* ---- The mapping screen ---- */

  var proposal = null;   // the proposal on screen, updated by every re-proposal
  var reprofiling = 0;   // the latest platform change; an older reply is dropped
  var previewing = 0;    // the latest change of a setting; an older preview is dropped

  function platformOptions(platforms, current) {
    return list(platforms).map(function (group) {
      return "<optgroup label=\"" + esc(group.region) + "\">" + list(group.options).map(function (o) {
        return "<option value=\"" + esc(o.key) + "\"" + (o.key === current ? " selected" : "") + ">" + esc(o.name) + "</option>";
      }).join("") + "</optgroup>";
    }).join("");
  }

  function columnOf(name) {
    var found = null;
    list(proposal.columns).forEach(function (c) { if (c && c.name === name) found = c; });
    return found;
  }
  function samples(name) {
    var c = name ? columnOf(name) : null;
    var values = c ? list(c.sample).slice(0, 2) : [];
    return values.length ? esc(values.join(", ")) : "";
  }

  function intro(p) {
    var html;
    if (!p.profile) {
      html = "This format is not one Brelvik has a shortcut for, so it has read your headings and worked out what " +
        "each column most likely means. <b>Check them below.</b>";
    } else {
      html = (p.declared ? "You said this is " : "This looks like ") + esc(p.profile_name) +
        ", so its column names, date order and price units are filled in below. <b>Check them.</b>";
    }
    if (webAddress(p.source)) {
      html += " <a href=\"" + esc(p.source) + "\" target=\"_blank\" rel=\"noopener noreferrer\">Where those came from</a>";
    }
    html += " Nothing is imported until you agree with this screen.";
    var out = "<p class=\"mapintro\">" + html + "</p>";
    if (text(p.profile_note)) out += "<p class=\"mute\">" + esc(p.profile_note) + "</p>";
    return out;
  }

  function fieldRow(f) {
    var chosen = text(f.column);
    var options = "<option value=\"\">\u2014 not in this file \u2014</option>" + list(proposal.columns).map(function (c) {
      return "<option value=\"" + esc(c.name) + "\"" + (c.name === chosen ? " selected" : "") + ">" + esc(c.name) + "</option>";
    }).join("");
    var derived = f.key === "price" ? "<div class=\"fderived\" id=\"m-derived\"" + (derivedPrice() ? "" : " hidden") + ">" +
      esc(derivedPrice()) + "</div>" : "";
    return "<tr><td class=\"prose\"><b>" + esc(f.label) + "</b>" + (f.required ? " <span class=\"req\">required</span>" : "") +
      "<div class=\"fhelp\">" + esc(f.help) + "</div></td><td class=\"prose\"><select data-field=\"" + esc(f.key) +
      "\" aria-label=\"" + esc(f.label) + "\">" + options + "</select><div class=\"fsample\"" + (samples(chosen) ? "" : " hidden") +
      ">" + samples(chosen) + "</div>" + derived + "</td></tr>";
  }

  // The sentence saying the price is worked out and from what, or "".
  function derivedPrice() {
    var d = proposal && proposal.derived;
    return d && typeof d === "object" ? text(d.price) : "";
  }

  // What the file's own values said of its numbers and dates, beside the settings they proposed.
  function readingNotes(p) {
    var c = p.conventions && typeof p.conventions === "object" ? p.conventions : {};
    var out = { decimal: "", dates: "" };
    if (c.decimal_read && text(c.number_example)) {
      out.decimal = "proposed from values such as " + text(c.number_example);
    }
    if (text(c.date_example)) {
      out.dates = "dates look like " + text(c.date_example) + (text(c.date_form) ? " (" + text(c.date_form) + ")" : "");
      if (c.dayfirst === true) out.dates += ", which can only be day first";
      else if (c.dayfirst === false) out.dates += ", which can only be month first";
    }
    if (text(c.time_column)) out.dates += (out.dates ? "; " : "") + "the time of day in " + text(c.time_column) + " is not needed";
    return out;
  }

  // "Would import 5 of 6 rows: left out 1 not a transaction."
  function previewText(v) {
    if (!v || typeof v !== "object") return "";
    var out = "With these settings, " + count(v.imported) + " of the " + counted(v.rows, "row", "rows") +
      " read so far would be imported";
    var reasons = v.left_out && typeof v.left_out === "object" ? Object.keys(v.left_out) : [];
    if (reasons.length) {
      out += "; left out: " + reasons.map(function (k) { return count(v.left_out[k]) + " " + k; }).join(", ");
    }
    out += ".";
    if (text(v.example)) out += " The first trade reads as " + text(v.example) + ".";
    var problems = list(v.problems).map(text).filter(Boolean);
    return out + (problems.length ? " Note: " + problems.join(" ") : "");
  }

  function draw(keepName) {
    var p = proposal;
    var currencies = list(p.currencies).length ? list(p.currencies) : ["AUD"];
    var name = keepName !== undefined ? keepName : text(p.profile);
    var notes = readingNotes(p);
    var html = "<p><b>" + esc(p.file) + " \u2014 " + counted(p.rows, "row", "rows") + "</b></p>" + intro(p) +
      "<div class=\"mappick\"><label for=\"mapplatform\">Which platform is this from?</label> <select id=\"mapplatform\">" +
      "<option value=\"\">Not listed \u2014 work it out from the columns</option>" + platformOptions(p.platforms, p.profile) +
      "</select></div>" +
      // In a scroll box of its own: the shell boxes only the tables that were there at load.
      "<div class=\"tscroll\"><table class=\"maptbl\"><thead><tr><th class=\"prose\">What Brelvik needs</th>" +
      "<th class=\"prose\">Column in your file</th></tr></thead><tbody>" +
      list(p.fields).map(fieldRow).join("") + "</tbody></table></div>" +
      "<div class=\"mapopts\">" +
      "<label><input type=\"checkbox\" id=\"m-dayfirst\"" + (p.dayfirst !== false ? " checked" : "") +
      "> Dates are day first</label> <span class=\"mute\" id=\"m-datenote\">(03/04 means 3 April" +
      (notes.dates ? "; " + esc(notes.dates) : "") + ")</span><br>" +
      "<label>Numbers are written with <select id=\"m-decimal\">" +
      "<option value=\"point\"" + (p.decimal !== "comma" ? " selected" : "") + ">a decimal point (1,234.56)</option>" +
      "<option value=\"comma\"" + (p.decimal === "comma" ? " selected" : "") + ">a decimal comma (1.234,56)</option>" +
      "</select></label>" + (notes.decimal ? " <span class=\"mute\" id=\"m-decimalnote\">" + esc(notes.decimal) + "</span>" : "") + "<br>" +
      "<label><input type=\"checkbox\" id=\"m-pence\"" + (p.price_divisor === 100 ? " checked" : "") +
      "> Prices are in pence</label> <span class=\"mute\">(most UK shares)</span><br>" +
      "<label><input type=\"checkbox\" id=\"m-negative\"" + (p.sell_is_negative ? " checked" : "") +
      "> A sale is a negative quantity</label><br>" +
      "<label>Account currency <select id=\"m-currency\">" + currencies.map(function (c) {
        return "<option" + (c === "AUD" ? " selected" : "") + ">" + esc(c) + "</option>";
      }).join("") + "</select></label> <span class=\"mute\">what the statement\u2019s figures are in</span><br>" +
      "<label>Account name <input id=\"m-account\" maxlength=\"40\" value=\"" + esc(name) + "\"></label> " +
      "<span class=\"mute\">re-using a name replaces that account; a new one is added and read alongside</span></div>" +
      "<p class=\"mute\" id=\"m-preview\" role=\"status\">" + esc(previewText(p.preview)) + "</p>" +
      "<div class=\"mapgo\"><button type=\"button\" class=\"showall\" id=\"m-import\">Import</button> " +
      "<button type=\"button\" class=\"showall\" id=\"m-cancel\">Cancel</button> <span class=\"warn\" id=\"m-warn\" role=\"status\"></span></div>";
    show("busy", html);
    check();
  }

  function openMapping(reply) {
    proposal = reply;
    reprofiling++;
    draw();
  }

  function chosenColumns() {
    var out = {};
    Array.prototype.forEach.call(panel.querySelectorAll("select[data-field]"), function (s) {
      if (s.value) out[s.getAttribute("data-field")] = s.value;
    });
    return out;
  }

  // Whether the screen can be imported as it stands. A sale written as a negative quantity is
  // its own buy-or-sell column, as the importer counts it.
  function check() {
    var warn = $("m-warn"), go = $("m-import");
    if (!warn || !go || !proposal) return;
    var columns = chosenColumns();
    var negative = $("m-negative") && $("m-negative").checked;
    // With no price column, a total and the units give the price.
    var derived = !columns.price && columns.total && columns.quantity;
    var missing = list(proposal.fields).filter(function (f) {
      return f.required && !columns[f.key] && !(f.key === "side" && negative) && !(f.key === "price" && derived) &&
        !(proposal.cash_only && f.key !== "date" && f.key !== "side");
    }).map(function (f) { return text(f.label); });
    var used = {}, twice = false;
    Object.keys(columns).forEach(function (k) { if (used[columns[k]]) twice = true; used[columns[k]] = true; });
    if (missing.length) {
      warn.textContent = "Still needs: " + missing.join(", ");
      go.disabled = true;
    } else {
      warn.textContent = twice ? "Two fields point at the same column \u2014 check that is what you meant." : "";
      go.disabled = false;
    }
  }

  function reprofile(key) {
    if (!proposal) return;
    var mine = ++reprofiling;
    var account = $("m-account");
    // A name the owner typed is theirs, not the previous platform's.
    var typed = account && account.value !== text(proposal.profile) ? account.value : undefined;
    postJSON("/api/import/reprofile", { temp: proposal.temp, profile: key }).then(function (reply) {
      if (mine !== reprofiling || !reply || !reply.ok) return;
      var columns = reply.columns && typeof reply.columns === "object" ? reply.columns : {};
      ["profile", "profile_name", "profile_note", "confidence", "source", "declared", "dayfirst",
        "sell_is_negative", "price_divisor", "missing", "decimal", "total_includes_fee", "conventions", "derived",
        "preview", "cash_only"].forEach(function (k) { proposal[k] = reply[k]; });
      proposal.fields = list(proposal.fields).map(function (f) {
        var copy = {};
        Object.keys(f).forEach(function (k) { copy[k] = f[k]; });
        copy.column = text(columns[f.key]);
        return copy;
      });
      draw(typed);
    }, function () { /* the screen stays as it was: nothing was changed */ });
  }

  // The mapping as the screen now has it, as the server reads one.
  function settings() {
    return {
      temp: proposal.temp,
      profile: text(proposal.profile),
      dayfirst: !!($("m-dayfirst") && $("m-dayfirst").checked),
      decimal: $("m-decimal") ? $("m-decimal").value : "point",
      price_divisor: $("m-pence") && $("m-pence").checked ? 100 : 1,
      sell_is_negative: !!($("m-negative") && $("m-negative").checked),
      total_includes_fee: proposal.total_includes_fee !== false,
      columns: chosenColumns(),
    };
  }

  // Asks what the settings as they stand would import, and says so under them. Only the notes
  // change: the owner's choices on the screen stay as they are.
  function preview() {
    if (!proposal) return;
    var mine = ++previewing;
    postJSON("/api/import/preview", settings()).then(function (reply) {
      if (mine !== previewing || !proposal || !reply || !reply.ok) return;
      proposal.derived = reply.derived;
      proposal.preview = reply.preview;
      proposal.conventions = reply.conventions;
      var note = $("m-derived");
      if (note) { note.textContent = derivedPrice(); note.hidden = !derivedPrice(); }
      var said = $("m-preview");
      if (said) said.textContent = previewText(reply.preview);
    }, function () { /* the notes stay as they were; the import itself says what went wrong */ });
  }

  function importNow() {
    if (!proposal) return;
    // Every control is read before the panel is redrawn under them.
    var currency = $("m-currency") ? $("m-currency").value : "";
    var body = settings();
    body.file = proposal.file;
    body.broker = text(proposal.profile) || "imported";
    body.currency = currency || "AUD";
    body.account = ($("m-account") ? $("m-account").value : "").trim();
    var file = proposal.file;
    proposal = null;
    show("busy", "<b>Importing " + esc(file) + "</b><br>Reading it with the columns you confirmed.");
    postJSON("/api/import/confirm", body).then(function (reply) {
      if (!reply || !reply.ok) return refused(NOT_IMPORTED, (reply && reply.error) || "Import failed.");
      var html = "<b>Imported " + count(reply.imported) + " of " + count(reply.rows) + " rows.</b><br>" +
        counted(reply.positions, "holding", "holdings") + ", " +
        counted(reply.round_trips, "closed position", "closed positions") + ".";
      var skipped = isNum(reply.skipped) ? reply.skipped : 0;
      if (skipped > 0) {
        var examples = list(reply.examples).map(text);
        html += "<br>" + counted(skipped, "row", "rows") + (skipped === 1 ? " could not be read and was left out" :
          " could not be read and were left out") + (examples.length ? ": " + esc(examples.join("; ")) : "") + ".";
        var reasons = reply.left_out && typeof reply.left_out === "object" ? Object.keys(reply.left_out) : [];
        if (reasons.length) {
          html += "<br><span id=\"m-leftout\">Left out by reason: " + esc(reasons.map(function (k) {
            return count(reply.left_out[k]) + " " + k;
          }).join(", ")) + ".</span>";
        }
      }
      var problems = list(reply.problems).map(text);
      if (problems.length) html += "<pre>" + esc(problems.join("\n")) + "</pre>";
      show("good", html);
      watchRebuild();
    }, function (err) { refused("Not imported.", failure(err)); });
  }

  if (panel) {
    // Attached once: the screen inside is redrawn, the panel never is.
    panel.addEventListener("change", function (e) {
      var t = e.target;
      if (t.id === "mapplatform") return reprofile(t.value);
      if (t.matches && t.matches("select[data-field]")) {
        var sample = t.parentNode.querySelector(".fsample");
        if (sample) { sample.innerHTML = samples(t.value); sample.hidden = !t.value; }
      }
      if (t.matches && (t.matches("select[data-field]") || t.id === "m-negative")) check();
      if (t.matches && (t.matches("select[data-field]") || /^m-(negative|dayfirst|decimal|pence)$/.test(t.id))) preview();
    });
    panel.addEventListener("click", function (e) {
      var t = e.target;
      if (t.id === "m-import" && !t.disabled) importNow();
      else if (t.id === "m-cancel") {
        proposal = null;
        reprofiling++;
        show("bad", "<b>" + esc(NOT_LOADED) + "</b>");
      }
    });
  }

  /* ---- Watching the rebuild ---- */

  var polling = false;

  function rebuildBox() {
    var box = $("rebuildbox");
    if (!box) {
      box = doc.createElement("div");
      box.id = "rebuildbox";
      box.className = "rebuildbox";
      box.setAttribute("role", "status");
      doc.body.appendChild(box);
    }
    return box;
  }

  function drawRebuild(s) {
    var box = rebuildBox();
    var failed = {};
    list(s.failed).forEach(function (f) { if (f) failed[f.page] = text(f.error); });
    var done = list(s.done);
    var titles = s.titles && typeof s.titles === "object" ? s.titles : {};
    var heading = s.running ? "Working through your statement" :
      Object.keys(failed).length ? "Finished, with problems" : "Everything is up to date";
    var elapsed = isNum(s.elapsed) ? " <span class=\"mute\">" + esc(Num.figure(s.elapsed, { dp: 1 })) + " s</span>" : "";
    var items = list(s.order).map(function (page) {
      var title = esc(text(titles[page]) || page);
      if (Object.prototype.hasOwnProperty.call(failed, page)) return "<li class=\"rb-bad\">\u00d7 " + title + " \u2014 " + esc(failed[page]) + "</li>";
      if (done.indexOf(page) >= 0) return "<li class=\"rb-done\">" + title + "</li>";
      if (s.current === page) return "<li class=\"rb-now\"><span class=\"spin\"></span> " + title + "</li>";
      return "<li>\u00b7 " + title + "</li>";
    }).join("");
    var doing = s.running && text(s.activity) ? "<p class=\"rb-doing\"><span class=\"spin\"></span> " + esc(s.activity) + "</p>" : "";
    box.innerHTML = "<p><b>" + heading + "</b>" + elapsed + "</p>" + doing + "<ul class=\"plain\">" + items + "</ul>" +
      (s.running ? "" : "<button type=\"button\" class=\"showall\" id=\"rb-see\">See it</button>");
    box.hidden = false;
    var see = $("rb-see");
    if (see) see.addEventListener("click", function () { window.location.reload(); });
  }

  function poll() {
    fetch("/api/rebuild/status", { credentials: "same-origin", cache: "no-store" }).then(function (r) {
      if (!r.ok) throw new Error("status " + r.status);
      return r.json();
    }).then(function (s) {
      drawRebuild(s || {});
      if (s && s.running) setTimeout(poll, POLL_MS);
      else {
        polling = false;
        refreshLoaded();
      }
    }, function () {
      polling = false;
      var box = $("rebuildbox");
      if (box) box.hidden = true;
    });
  }

  // "What is loaded" was drawn before the import; once the rebuild is over the page as served
  // now lists the new statement, so that section is taken from it rather than left stale.
  function refreshLoaded() {
    // What is held changed with it.
    loadOwned();
    var here = $("a-current");
    if (!here) return;
    fetch(window.location.pathname, { credentials: "same-origin", cache: "no-store" }).then(function (r) {
      return r.ok ? r.text() : "";
    }).then(function (html) {
      var fresh = html && new DOMParser().parseFromString(html, "text/html").getElementById("a-current");
      if (fresh) here.innerHTML = fresh.innerHTML;
    }, function () { /* the section stays as drawn; a reload shows the new statement */ });
  }

  // The import that calls this has already started a rebuild, so a box still saying the last
  // one finished would be stale until the first answer arrives.
  function watchRebuild() {
    var box = $("rebuildbox");
    if (box && !box.hidden) box.innerHTML = "<p><b>Working through your statement</b></p>";
    if (polling) return;
    polling = true;
    poll();
  }

  /* ---- What is held about the owner, and deleting it ---- */

  var owned = $("ownedfiles"), delStatus = $("delstatus");
  function size(bytes) {
    return bytes > 1048576 ? (bytes / 1048576).toFixed(1) + " MB" : Math.max(1, Math.round(bytes / 1024)) + " KB";
  }
  function delSay(state, message, detail) {
    if (!delStatus) return;
    delStatus.hidden = false;
    delStatus.className = "upstatus " + state;
    delStatus.innerHTML = "<b>" + esc(message) + "</b>" + (detail ? "<p class=\"mute\">" + esc(detail) + "</p>" : "");
  }
  function loadOwned() {
    if (!owned) return;
    fetch("/api/data", { credentials: "same-origin", cache: "no-store" }).then(replyOf).then(function (reply) {
      var files = list(reply && reply.files);
      if (!files.length) { owned.textContent = "Nothing is held about you. Upload a statement above to start again."; return; }
      var rows = files.map(function (f) {
        return "<tr><td class=\"sym\">" + esc(f.name) + "</td><td>" + esc(size(isNum(f.bytes) ? f.bytes : 0)) + "</td><td class=\"prose\">" +
          esc(f.what) + "</td><td class=\"prose\">" + esc(f.impact) + "</td><td><button type=\"button\" class=\"showall danger\" " +
          "data-delete=\"" + esc(f.name) + "\" data-impact=\"" + esc(f.impact) + "\">Delete</button></td></tr>";
      });
      // Inserted after the shell wrapped the page's tables, so this one is wrapped here.
      owned.innerHTML = "<div class=\"tscroll\"><table><thead><tr><th>File</th><th>Size</th><th>What it is</th>" +
        "<th>What deleting it costs</th><th></th></tr></thead><tbody>" + rows.join("") + "</tbody></table></div>";
    }, function () { owned.textContent = "Could not list your data."; });
  }
  function remove(body) {
    delSay("busy", "Deleting\u2026");
    postJSON("/api/data/delete", body).then(function (reply) {
      if (reply && reply.ok) delSay("good", text(reply.message), text(reply.impact));
      else delSay("bad", "Not deleted.", text(reply && reply.error));
      // What is loaded may have gone with the file.
      refreshLoaded();
    }, function () { delSay("bad", "Not deleted.", UNREACHABLE); });
  }
  doc.addEventListener("click", function (e) {
    var button = e.target.closest ? e.target.closest("button[data-delete]") : null;
    if (!button) return;
    var name = button.getAttribute("data-delete");
    Base.confirm("Delete " + name + "?", button.getAttribute("data-impact"), "Delete", function () { remove({ name: name }); });
  });
  if ($("wipeall")) $("wipeall").addEventListener("click", function () {
    Base.confirm("Delete everything this software holds about you?",
      "Your statement, positions, tax parcels, decision journal and history all go. The journal is your own writing " +
      "and cannot be rebuilt from anything. Shared reference data is untouched.", "Delete",
      function () { remove({ everything: true }); });
  });
  loadOwned();

  /* ---- Splits ---- */

  var caForm = $("ca-form");
  var caMsg = $("ca-msg");
  function say(words, bad) {
    if (!caMsg) return;
    caMsg.textContent = words;
    caMsg.className = bad ? "db" : "";
  }
  if (caForm) {
    caForm.addEventListener("submit", function (e) {
      e.preventDefault();
      var value = function (id) { var el = $(id); return el ? el.value : ""; };
      var body = { symbol: value("ca-symbol"), when_on: value("ca-date"), ratio: value("ca-ratio") };
      say("Saving...");
      postJSON("/api/corpaction", body).then(function (reply) {
        if (reply && reply.ok) return window.location.reload();
        say(text(reply && reply.error) || "Could not save that.", true);
      }, function () { say(UNREACHABLE, true); });
    });
  }
  doc.addEventListener("click", function (e) {
    var button = e.target.closest ? e.target.closest("button[data-remove]") : null;
    if (!button || button.disabled) return;
    button.disabled = true;
    postJSON("/api/corpaction", { remove: button.getAttribute("data-remove") }).then(function (reply) {
      if (reply && reply.ok) return window.location.reload();
      button.disabled = false;
      if (reply && reply.error) say(text(reply.error), true);
    }, function () {
      button.disabled = false;
      say(UNREACHABLE, true);
    });
  });

  /* ---- What a transfer between accounts was ---- */

  var txMsg = $("tx-msg");
  doc.addEventListener("click", function (e) {
    var button = e.target.closest ? e.target.closest("button[data-answer]") : null;
    var row = button && button.closest("tr[data-symbol]");
    if (!row || button.disabled) return;
    var answer = button.getAttribute("data-answer");
    var body = {
      symbol: row.getAttribute("data-symbol"), out_on: row.getAttribute("data-out-on"),
      out_of: row.getAttribute("data-out-of"), quantity: Number(row.getAttribute("data-quantity")),
    };
    // An empty answer forgets the one recorded, so the transfer is treated as moved again.
    if (answer) body.answer = answer; else body.remove = "yes";
    button.disabled = true;
    if (txMsg) { txMsg.textContent = "Saving..."; txMsg.className = ""; }
    postJSON("/api/transfer", body).then(function (reply) {
      if (reply && reply.ok) return window.location.reload();
      button.disabled = false;
      if (txMsg) { txMsg.textContent = text(reply && reply.error) || "Could not save that."; txMsg.className = "db"; }
    }, function () {
      button.disabled = false;
      if (txMsg) { txMsg.textContent = UNREACHABLE; txMsg.className = "db"; }
    });
  });
})();
