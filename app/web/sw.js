/* The service worker keeps the shell's static files only. Pages and API answers are never
   intercepted, so it can never show an invented offline page or hide a healthy server. */
"use strict";
// Named by the build from the content of every browser file and static file it may keep, so an
// upgrade that changes any of them opens a new cache, and activation drops the old one.
var CACHE = "@BRELVIK_SHELL_CACHE@";
var SHELL = ["/static/fonts.css", "/static/echarts.min.js", "/static/icon-192.png", "/favicon.svg"];

self.addEventListener("install", function (event) {
  event.waitUntil(caches.open(CACHE).then(function (cache) {
    // One by one: a missing file must not make the app uninstallable.
    return Promise.all(SHELL.map(function (url) { return cache.add(url).catch(function () {}); }));
  }).then(function () { return self.skipWaiting(); }));
});

self.addEventListener("activate", function (event) {
  event.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (n) { return n !== CACHE; }).map(function (n) { return caches.delete(n); }));
  }).then(function () { return self.clients.claim(); }));
});

self.addEventListener("fetch", function (event) {
  var req = event.request;
  if (req.method !== "GET") return;
  var url;
  try { url = new URL(req.url); } catch (e) { return; }
  if (url.origin !== self.location.origin) return;
  var p = url.pathname;
  if (p.indexOf("/static/") !== 0 && p !== "/favicon.svg" && p !== "/map/world.json") return;
  event.respondWith(caches.open(CACHE).then(function (cache) {
    return cache.match(req).then(function (hit) {
      if (hit) return hit;
      return fetch(req).then(function (res) {
        if (res.status === 200) cache.put(req, res.clone()).catch(function () {});
        return res;
      });
    });
  }));
});
