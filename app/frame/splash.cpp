/*
 * Builds the desktop window's loading screen by joining three raw HTML pieces around the escaped
 * product name, and builds the script that swaps its status word. PAGE_HEAD ends inside the title
 * element. PAGE_STYLE closes the title, holds all the styling and opens the wordmark div.
 * PAGE_BODY closes that div and draws the chart, the vernier, the status line and the footer. html
 * joins them in that order and puts the name in twice, so each piece depends on where the one
 * before it ended. status_script targets the element with id "s", which only PAGE_BODY defines.
 */
#include "frame/splash.hpp"

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace brelvik::splash {

namespace {

// Every animation keeps its end state (fill-mode both), so cutting the durations to nothing under
// reduced motion leaves the final frame: the wordmark spaced out, the line drawn, the grid at .5.
constexpr const char* PAGE_HEAD = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>)HTML";

// Begins by closing the title that PAGE_HEAD opened and ends inside the wordmark div, so the name
// has to go on both sides of it. The staggered delays set the order things appear in: grid,
// wordmark, rule, line, vernier, status, bar, area, footer, dot. The bar's sweep is 38% of 180px
// wide and travels from -100% to 263% of its own width, about 180px, so it enters just past the
// left edge and leaves at the right. The dot's pulse scale of 1.4615 takes its 2.6 radius to about
// 3.8.
constexpr const char* PAGE_STYLE = R"HTML(</title>
<style>
:root{--ground:#14161a;--panel:#191c21;--ink:#e9eae7;--ink2:#a8adb4;--muted:#6b7178;--rule:#262a30;--live:#5ec8a0}
*{box-sizing:border-box;margin:0;padding:0}
html,body{height:100%;overflow:hidden}
body{background:radial-gradient(ellipse 60% 50% at 50% 48%,var(--panel),var(--ground) 70%);color:var(--ink);
 font-family:ui-monospace,"Cascadia Mono","Segoe UI Mono",Consolas,monospace;user-select:none;-webkit-user-select:none;
 cursor:default;display:flex;align-items:center;justify-content:center}
.grid{position:fixed;inset:0;opacity:0;pointer-events:none;
 background-image:linear-gradient(to right,var(--rule) 1px,transparent 1px),linear-gradient(to bottom,var(--rule) 1px,transparent 1px);
 background-size:44px 44px;
 -webkit-mask-image:radial-gradient(ellipse 78% 68% at 50% 48%,#000 35%,transparent 78%);
 mask-image:radial-gradient(ellipse 78% 68% at 50% 48%,#000 35%,transparent 78%);
 animation:grid 1.5s ease .1s both}
@keyframes grid{to{opacity:.5}}
.stage{position:relative;width:min(520px,80vw);text-align:center}
.word{font-size:14px;font-weight:500;text-transform:uppercase;letter-spacing:.42em;animation:word 1.1s cubic-bezier(.2,.7,.2,1) .25s both}
@keyframes word{from{letter-spacing:.06em;opacity:0}to{letter-spacing:.42em;opacity:1}}
.rule{height:1px;margin-top:20px;background:linear-gradient(to right,transparent,#454c56,transparent);transform-origin:center;
 animation:rule .9s ease .5s both}
@keyframes rule{from{transform:scaleX(0)}to{transform:scaleX(1)}}
.equity{display:block;width:min(380px,72vw);height:auto;margin:30px auto 0;overflow:visible}
.equity .axis{stroke:var(--rule);stroke-width:1}
.equity .line{fill:none;stroke:var(--live);stroke-width:1.6;stroke-linecap:round;stroke-linejoin:round;
 stroke-dasharray:1;stroke-dashoffset:1;filter:drop-shadow(0 0 6px rgba(94,200,160,.32));animation:draw 2.1s ease-in-out .75s both}
@keyframes draw{to{stroke-dashoffset:0}}
.equity .area{opacity:0;animation:show 1.1s ease 2.1s both}
.equity .dot{fill:var(--live);opacity:0;transform-box:fill-box;transform-origin:center;
 animation:show .01s linear 2.6s both,pulse 2.4s ease-in-out 3.1s infinite both}
@keyframes show{to{opacity:1}}
@keyframes pulse{0%,100%{transform:scale(1)}50%{transform:scale(1.4615)}}
.vernier{display:block;width:min(260px,56vw);height:auto;margin:26px auto 0;opacity:0;animation:show .7s ease 1.1s both}
.vernier .upper{stroke:var(--muted);stroke-width:1.4;fill:none}
.vernier .lower{stroke:var(--ink);stroke-width:1.4;fill:none;animation:slide 3.4s ease-in-out 1.4s infinite both}
@keyframes slide{0%{transform:translateX(0)}45%,55%{transform:translateX(11px)}100%{transform:translateX(0)}}
.status{margin-top:24px;min-height:14px;font-size:10.5px;letter-spacing:.13em;text-transform:uppercase;color:var(--muted);
 opacity:0;animation:show .8s ease 1.4s both}
#s{font-weight:400;color:var(--ink2)}
.caret{display:inline-block;width:5px;height:9px;margin-left:6px;background:var(--live);vertical-align:baseline;
 animation:blink 1.15s steps(2,start) infinite}
@keyframes blink{to{visibility:hidden}}
.bar{position:relative;width:180px;height:2px;margin:18px auto 0;background:var(--rule);overflow:hidden;opacity:0;
 animation:show .4s ease 1.6s both}
.bar::after{content:"";position:absolute;top:0;bottom:0;left:0;width:38%;
 background:linear-gradient(to right,transparent,var(--live),transparent);animation:sweep 1.7s ease-in-out 1.6s infinite both}
@keyframes sweep{from{transform:translateX(-100%)}to{transform:translateX(263%)}}
.foot{position:fixed;left:0;right:0;bottom:20px;text-align:center;font-size:9.5px;letter-spacing:.14em;text-transform:uppercase;
 color:#3a4047;opacity:0;animation:show .6s ease 2.2s both}
@media (prefers-reduced-motion:reduce){*,*::before,*::after{animation-delay:0s!important;animation-duration:0s!important;
 animation-iteration-count:1!important}}
</style></head>
<body>
<div class="grid"></div>
<main class="stage">
<div class="word">)HTML";

// The line and the area share the same eight points. The area adds the drop to the axis at y=88
// and closes the shape. The dot sits on the last point, (296,14). The line's pathLength="1" lets
// the style's dasharray and offset of 1 hide the whole stroke and then draw it, whatever its real
// length. The upper vernier ticks are 50 apart and the lower ones 39 apart, which differ by 11,
// the distance the lower scale slides. The span with id "s" shows "Starting" until status_script
// replaces it.
constexpr const char* PAGE_BODY = R"HTML(</div>
<div class="rule"></div>
<svg class="equity" viewBox="0 0 300 96" aria-hidden="true">
<defs><linearGradient id="fade" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#5ec8a0" stop-opacity=".26"/><stop offset="1" stop-color="#5ec8a0" stop-opacity="0"/>
</linearGradient></defs>
<line class="axis" x1="0" y1="88" x2="300" y2="88"/>
<path class="area" fill="url(#fade)" d="M4 74L44 66L84 71L124 50L164 56L204 33L244 38L296 14L296 88L4 88Z"/>
<path class="line" pathLength="1" d="M4 74L44 66L84 71L124 50L164 56L204 33L244 38L296 14"/>
<circle class="dot" cx="296" cy="14" r="2.6"/>
</svg>
<svg class="vernier" viewBox="0 0 210 26" aria-hidden="true">
<path class="upper" d="M4 9H206M11 9V3M61 9V3M111 9V3M161 9V3"/>
<path class="lower" d="M4 19H167M11 19V25M50 19V25M89 19V25M128 19V25"/>
</svg>
<div class="status"><span id="s">Starting</span><span class="caret"></span></div>
<div class="bar"></div>
</main>
<div class="foot">Local &middot; nothing is published</div>
</body></html>
)HTML";

}  // namespace

// The name is escaped once and used twice, in the title and in the wordmark, so no character in
// BRAND can open a tag in either place.
std::string html() {
    std::string name = html_escape(BRAND);
    return std::string(PAGE_HEAD) + name + PAGE_STYLE + name + PAGE_BODY;
}

// The function wrapper keeps the variable e out of the page's global scope, so the script can run
// repeatedly without collecting globals.
std::string status_script(std::string_view text) {
    // A page the window has already left for the site has no status line; the script then does
    // nothing rather than fail.
    return "(function(){var e=document.getElementById('s');if(e)e.textContent=" + json_for_script(Json(std::string(text))) +
           ";})();";
}

}  // namespace brelvik::splash
