/*
 * Serves the embedded chat widget as text: a loader script for the host page, and the frame's
 * HTML, stylesheet and script. WidgetLoaderJs and WidgetChatHtml fill placeholders in the fixed
 * templates with the service base, the site and the size limits; the script and stylesheet are
 * returned as they are. The loader opens the frame at "<base>/w/<site>/chat" with the host page's
 * details in the fragment, and the frame page loads "../chat.css" and "../chat.js" relative to
 * that address. The frame's script reads the limits back from data attributes of its html element.
 * The two windows talk only by postMessage, each checking the other's origin and source.
 */
#include "service/widget_assets.h"

#include "core/text_utils.h"
#include "service/json.h"

namespace morvale::service {
namespace {

// The templates are char8_t literals (u8R), so they are reinterpreted as char to fill a
// std::string; the bytes stay UTF-8.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Runs on the embedding page: one button, one frame, and the frame's few messages (open, close,
// ready, unread), taken only from the frame itself and only from the service's origin. Whether the
// chat is open stays with the tab's visit; the frame hears whether it is shown.
constexpr const char8_t* kLoader =
    u8R"JS(
(function () {
  'use strict';
  if (window.__morvaleChat) return;
  window.__morvaleChat = true;
  var frame = document.createElement('iframe');
  var button = document.createElement('button');
  var origin = new URL(__BASE__).origin;
  // Whether the visitor has the chat open: kept for the visit's other pages and reloads of this tab.
  var openKey = 'morvale-open-' + __SITE__;
  var unread = 0, titleTimer = 0, pageTitle = '';
  function cut(text, n) { return String(text || '').slice(0, n); }
  function remembered() { try { return sessionStorage.getItem(openKey) === '1'; } catch (e) { return false; } }
  function tellFrame() {
    if (!frame.contentWindow) return;
    try { frame.contentWindow.postMessage({morvale: 'shown', open: frame.style.display !== 'none'}, origin); } catch (e) { /* not loaded */ }
  }
  function show(open) {
    frame.style.display = open ? 'block' : 'none';
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
    try { sessionStorage.setItem(openKey, open ? '1' : '0'); } catch (e) { /* storage off */ }
    tellFrame();
  }
  // Unread replies: on the button, in its accessible name, and in the page's title (alternating with
  // the page's own) until the visitor has seen them.
  function setUnread(count) {
    unread = count;
    button.textContent = count ? '在线客服 (' + count + ')' : '在线客服';
    button.setAttribute('aria-label', count ? '在线客服，' + count + ' 条新消息' : '在线客服');
    if (count && !titleTimer) {
      pageTitle = document.title;
      titleTimer = setInterval(function () {
        var flag = '(' + unread + ') 新消息';
        document.title = document.title === flag ? pageTitle : flag;
      }, 1000);
    } else if (!count && titleTimer) {
      clearInterval(titleTimer);
      titleTimer = 0;
      document.title = pageTitle;
    }
  }
  var page = new URLSearchParams({u: cut(location.href, 1000), t: cut(document.title, 200),
                                  r: cut(document.referrer, 1000), o: location.origin});
  frame.src = __BASE__ + '/w/' + encodeURIComponent(__SITE__) + '/chat#' + page.toString();
  frame.title = '在线客服';
  frame.id = 'morvale-chat-frame';
  frame.style.cssText = 'display:none;position:fixed;right:16px;bottom:72px;width:340px;height:480px;' +
    'max-width:calc(100vw - 32px);max-height:calc(100vh - 96px);border:1px solid #8aa;border-radius:6px;' +
    'box-shadow:0 2px 12px rgba(0,0,0,.25);background:#fff;z-index:2147483646';
  button.id = 'morvale-chat-button';
  button.type = 'button';
  button.textContent = '在线客服';
  button.setAttribute('aria-expanded', 'false');
  button.style.cssText = 'position:fixed;right:16px;bottom:16px;padding:10px 18px;border:0;border-radius:20px;' +
    'background:#2b6cb0;color:#fff;font:14px sans-serif;cursor:pointer;z-index:2147483647';
  button.onclick = function () { show(frame.style.display === 'none'); };
  window.addEventListener('message', function (e) {
    if (e.origin !== origin || e.source !== frame.contentWindow || !e.data) return;
    if (e.data.morvale === 'open') show(true);
    else if (e.data.morvale === 'close') show(false);
    else if (e.data.morvale === 'unread') setUnread(Math.max(0, Number(e.data.count) || 0));
    else if (e.data.morvale === 'ready') { button.setAttribute('data-ready', '1'); tellFrame(); }
  });
  function add() {
    document.body.appendChild(frame);
    document.body.appendChild(button);
    if (remembered()) show(true);
  }
  if (document.body) add(); else document.addEventListener('DOMContentLoaded', add);
})();
)JS";

// The frame's page: a head with the chat's state, mute and close; the log with lines the service
// has (#lines) and lines still in the outbox (#outbox); the typing line, the reconnecting and
// error bars; the busy offer and the invitation; the left-message form; and the chat form, whose
// buttons the script enables by chat state. With no chat and no operator online the chat form is
// hidden and the left-message form shows, unless the visitor has already left one. SITE,
// MAXUPLOAD, MAXTEXT and MAXLEFT are placeholders; a text limit of 0 makes the script's length
// check show nothing and block nothing.
constexpr const char8_t* kChatHtml =
    u8R"HTML(<!DOCTYPE html>
<html lang="zh-CN" data-site="SITE" data-max-upload="MAXUPLOAD" data-max-text="MAXTEXT" data-max-left="MAXLEFT"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1"><title>在线客服</title>
<link rel="stylesheet" href="../chat.css"></head><body>
<div id="head">在线客服 <span id="state"></span><button id="close" type="button" title="关闭" aria-label="关闭">×</button><button id="mute" type="button" title="提示音已打开" aria-label="静音" aria-pressed="false">声音开</button></div>
<div id="logwrap"><div id="log" aria-live="polite"><div id="lines"></div><div id="outbox"></div></div><button id="newmark" type="button" hidden>新消息 ↓</button></div>
<div id="typing"></div>
<div id="conn" role="status" hidden>正在重新连接…</div>
<div id="notice" role="alert" hidden></div>
<div id="offer" hidden>客服暂时都在忙，您可以留言，我们会尽快与您联系。<button id="offer-leave" type="button">留言</button></div>
<div id="invite" hidden>客服邀请您对话：<button id="yes" type="button">接受</button><button id="no" type="button">拒绝</button></div>
<form id="leavemsg" hidden>
 <p>客服现在不在线，请留言，我们会尽快与您联系。</p>
 <input id="lm-name" maxlength="32" placeholder="您的称呼" aria-label="您的称呼">
 <input id="lm-contact" maxlength="64" placeholder="电话或邮箱" aria-label="电话或邮箱">
 <textarea id="lm-text" rows="4" placeholder="留言内容" aria-label="留言内容"></textarea>
 <div id="lm-count" class="count" aria-live="polite"></div>
 <button id="lm-send" type="submit">提交留言</button>
</form>
<div id="chat">
 <input id="name" maxlength="32" placeholder="您的称呼（可不填）" aria-label="您的称呼">
 <textarea id="text" rows="3" placeholder="请输入您的问题" aria-label="消息"></textarea>
 <div id="count" class="count" aria-live="polite"></div>
 <div id="buttons"><button id="call" type="button">咨询客服</button><button id="send" type="button" disabled>发送</button><label id="filelabel">发送文件<input id="file" type="file" hidden disabled></label><button id="end" type="button" disabled>结束对话</button></div>
</div>
<script src="../chat.js"></script></body></html>
)HTML";

// A column flex layout filling the viewport, the log taking the free height (min-height:0 lets it
// scroll inside it); .pending and .failed mark outbox lines; .count.over turns the length counter
// red; [hidden] with !important keeps an element hidden even where an id rule sets its display.
constexpr const char8_t* kChatCss =
    u8R"CSS(
body{margin:0;font:14px sans-serif;display:flex;flex-direction:column;height:100vh;background:#fff}
#head{background:#2b6cb0;color:#fff;padding:8px 10px}#head button{float:right;background:none;border:0;color:#fff;font-size:16px;cursor:pointer;padding:0 4px}#head #mute{font-size:12px;line-height:20px}
#logwrap{flex:1;min-height:0;position:relative;display:flex}
#log{flex:1;overflow:auto;padding:6px 10px;font-size:13px;overflow-wrap:anywhere}#log .op b{color:#2b6cb0}#log .me b{color:#2f855a}
#log .note{color:#888;font-size:12px}#log .pending{opacity:.6}#log .state{color:#888;font-size:12px}#log .failed .state{color:#c53030}
#log .pending button{font-size:12px;margin-left:4px}
#newmark{position:absolute;bottom:6px;left:50%;transform:translateX(-50%);border:0;border-radius:12px;background:#2b6cb0;color:#fff;padding:3px 12px;font-size:12px;cursor:pointer}
#typing{color:#888;font-size:12px;min-height:16px;padding:0 10px}
#conn{background:#fffbe6;color:#975a16;padding:4px 10px;font-size:12px}
#notice{background:#fff5f5;color:#c53030;padding:4px 10px;font-size:12px}#invite,#offer{background:#fffbe6;padding:6px 10px}
#leavemsg{padding:6px 10px}#leavemsg p{margin:4px 0;color:#555}
.count{color:#888;font-size:12px;text-align:right}.count:empty{display:none}.count.over{color:#c53030;text-align:left}
input,textarea{box-sizing:border-box;width:100%;margin:2px 0;font:inherit}#chat{padding:4px 10px 8px}
#buttons button,#filelabel{margin:2px 4px 2px 0}#filelabel{display:inline-block;padding:1px 6px;border:1px solid #aaa;border-radius:2px;cursor:pointer;font-size:13px}
[hidden]{display:none!important}
)CSS";

// The chat page in the frame (its addresses relative, so that it works below a proxy's path prefix
// too). The visitor's token stays in this origin's storage and goes with every
// request in a header; the conversation comes whole from the inbox on every page of the visit (the
// page's first look at the inbox does not wait, so that it shows at once whether anyone is there).
// What the visitor writes goes through an outbox kept in storage, each line under a key of its own,
// until the service has it: sent once, in order, also after an outage or on the visit's next page.
constexpr const char8_t* kChatJs =
    u8R"JS(
(function () {
  'use strict';
  var root = document.documentElement;
  var site = root.getAttribute('data-site'), maxUpload = Number(root.getAttribute('data-max-upload'));
  var maxText = Number(root.getAttribute('data-max-text')), maxLeft = Number(root.getAttribute('data-max-left'));
  var key = 'morvale-w-' + site, token = null;
  try { token = localStorage.getItem(key); } catch (e) { token = null; }
  var info = new URLSearchParams(location.hash.slice(1));
  var parentOrigin = location.ancestorOrigins && location.ancestorOrigins.length ? location.ancestorOrigins[0] : info.get('o');
  var since = 0, chat = 'none', online = false, fresh = false, left = false, typingTimer = 0;
  // ready: the inbox has answered since the page (re)started, so the chat's state is known.
  var ready = false, down = false, follow = true, shown = parent === window, unread = 0, muted = false;
  var queue = 0, offered = false, leaveOpen = false, callingRid = '', waitingText = [], leaveKey = '';
  function $(id) { return document.getElementById(id); }
  function tell(what, extra) {
    if (parent === window || !parentOrigin) return;
    var m = {morvale: what};
    for (var k in extra || {}) m[k] = extra[k];
    try { parent.postMessage(m, parentOrigin); } catch (e) { /* an origin that is none */ }
  }
  function keep(t) {
    token = t;
    try { if (t) localStorage.setItem(key, t); else localStorage.removeItem(key); } catch (e) { /* storage off */ }
  }
  function request(name, body, headers) {
    var h = {'X-Visitor-Token': token || ''};
    for (var k in headers || {}) h[k] = headers[k];
    return fetch('../api/' + name, {method: 'POST', headers: h, body: body, credentials: 'omit'});
  }
  // The connection as it is: "reconnecting" while requests fail, gone with the first that gets through.
  function reachable(ok) {
    if (ok === !down) return;
    down = !ok;
    $('conn').hidden = ok;
    if (ok) flush();
  }
  // Rejects when the service cannot be reached; any answer resolves, its status in _status.
  function api(name, body) {
    return request(name, JSON.stringify(body || {}), {'Content-Type': 'application/json'}).then(function (r) {
      reachable(r.status < 500);
      return r.json().catch(function () { return {}; }).then(function (j) { j._status = r.status; return j; });
    }, function (e) { reachable(false); throw e; });
  }
  function notice(text) { $('notice').textContent = text || ''; $('notice').hidden = !text; }
  function failed(j) { notice(j.message || '发送失败，请稍后再试。'); }
  function newKey() {
    var a = new Uint8Array(16);
    crypto.getRandomValues(a);
    return Array.prototype.map.call(a, function (b) { return ('0' + b.toString(16)).slice(-2); }).join('');
  }

  // --- the log: follows the newest line unless the visitor scrolled up ---
  function nearBottom() { var l = $('log'); return l.scrollHeight - l.scrollTop - l.clientHeight < 24; }
  function toBottom() { var l = $('log'); l.scrollTop = l.scrollHeight; follow = true; $('newmark').hidden = true; }
  // Whether the visitor is at the newest line: read before a line is added (a hidden frame has no
  // layout to go by; it keeps what it knew).
  function atEnd() { return $('log').clientHeight ? nearBottom() : follow; }
  function adding(add) {
    var stick = atEnd();
    add();
    if (stick) toBottom(); else { follow = false; $('newmark').hidden = false; }
  }
  $('log').onscroll = function () {
    if (!$('log').clientHeight) return;  // a hidden frame has no layout to go by
    follow = nearBottom();
    if (follow) $('newmark').hidden = true;
  };
  $('newmark').onclick = toBottom;
  // Notices, the name field and the frame's own showing change the log's height.
  if (window.ResizeObserver) new ResizeObserver(function () { if (follow) toBottom(); }).observe($('log'));

  // Plain-text web addresses become links (http and https only), made as nodes.
  var URLS = /(?:https?:\/\/|www\.)[^\s<>"'，。！？、；：（）【】《》「」]+/gi;
  function linkify(node) {
    var walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT), texts = [];
    for (var n = walker.nextNode(); n; n = walker.nextNode()) if (!n.parentNode.closest('a')) texts.push(n);
    texts.forEach(function (t) {
      var s = t.nodeValue, at = 0, m, out = null;
      URLS.lastIndex = 0;
      while ((m = URLS.exec(s))) {
        if (m.index > 0 && /[\w.@\/-]/.test(s.charAt(m.index - 1))) continue;
        var url = m[0].replace(/[.,;:!?)\]}]+$/, '');
        var href = /^www\./i.test(url) ? 'https://' + url : url;
        if (!/^https?:\/\/[^\/?#\s]+/i.test(href)) continue;
        out = out || document.createDocumentFragment();
        out.appendChild(document.createTextNode(s.slice(at, m.index)));
        var a = document.createElement('a');
        a.href = href; a.textContent = url; a.target = '_blank'; a.rel = 'noopener noreferrer';
        out.appendChild(a);
        at = m.index + url.length;
        URLS.lastIndex = at;
      }
      if (!out) return;
      out.appendChild(document.createTextNode(s.slice(at)));
      t.parentNode.replaceChild(out, t);
    });
  }
  // Operator HTML, kept to a few harmless tags and attributes (as nodes of a document of its own).
  var TAGS = {B: 1, I: 1, U: 1, STRONG: 1, EM: 1, BR: 1, P: 1, DIV: 1, SPAN: 1, FONT: 1, A: 1, IMG: 1};
  function clean(html) {
    var doc = new DOMParser().parseFromString('<body>' + html, 'text/html');
    (function walk(node) {
      Array.prototype.slice.call(node.children).forEach(function (n) {
        if (!TAGS[n.tagName]) { n.replaceWith(document.createTextNode(n.textContent)); return; }
        Array.prototype.slice.call(n.attributes).forEach(function (a) {
          var keep = a.name === 'color' || a.name === 'size' || a.name === 'face' ||
            ((a.name === 'href' || a.name === 'src') && /^(https?:|mailto:)/i.test(a.value.trim()));
          if (!keep) n.removeAttribute(a.name);
        });
        if (n.tagName === 'A') { n.target = '_blank'; n.rel = 'noopener noreferrer'; }
        walk(n);
      });
    })(doc.body);
    return doc.body;
  }
  function textOf(html) { return clean(String(html).replace(/<br\s*\/?>/gi, '\n')).textContent; }
  function line(who, cls, fill) {
    var d = document.createElement('div'), w = document.createElement('b'), m = document.createElement('span');
    d.className = cls; w.textContent = who + '：'; d.appendChild(w); fill(m); d.appendChild(m);
    adding(function () { $('lines').appendChild(d); });
  }
  function html(who, cls, text) {
    line(who, cls, function (m) {
      var body = clean(text);
      while (body.firstChild) m.appendChild(body.firstChild);
      linkify(m);
    });
  }
  function plain(who, cls, text) { line(who, cls, function (m) { m.textContent = text; linkify(m); }); }
  function note(text) {
    var d = document.createElement('div'); d.className = 'note'; d.textContent = text;
    adding(function () { $('lines').appendChild(d); });
  }
  // A file of the chat, fetched with the visitor's token. A picture (by the type the service read from
  // its bytes, not by its name) opens in a tab of its own and, asked for a thumbnail, shows one in the
  // line; anything else is saved under its name.
  function download(a, id, name, thumbnail) {
    return request('file', JSON.stringify({id: id}), {'Content-Type': 'application/json'}).then(function (r) {
      if (!r.ok) throw new Error(r.status);
      return r.blob();
    }).then(function (blob) {
      var picture = /^image\/(png|jpeg|gif|webp)$/.test(blob.type);
      a.onclick = null; a.href = URL.createObjectURL(blob);
      if (picture) { a.target = '_blank'; a.rel = 'noopener'; } else a.download = name;
      if (!thumbnail) { a.click(); return; }
      if (!picture) return;
      var reader = new FileReader();
      reader.onload = function () {
        var img = document.createElement('img');
        img.src = reader.result; img.alt = name; img.className = 'thumb';
        img.style.cssText = 'display:block;height:96px;max-width:160px;object-fit:contain;margin-top:2px';
        a.appendChild(img);
      };
      reader.readAsDataURL(blob);
    });
  }
  function fileLine(e) {
    var id = String(e.url || '').split('/')[2] || '';
    line(e.opname, 'op', function (m) {
      var a = document.createElement('a');
      a.href = '#'; a.textContent = e.name; a.className = 'file';
      a.onclick = function (ev) {
        ev.preventDefault();
        download(a, id, e.name, false).catch(function () { notice('文件下载失败，请稍后再试。'); });
      };
      m.appendChild(document.createTextNode('发送了文件 ')); m.appendChild(a);
      // A picture by its name is fetched at once for its thumbnail (the bytes decide).
      if (/\.(png|jpe?g|gif|webp)$/i.test(e.name || '')) download(a, id, e.name, true).catch(function () {});
    });
  }

  // --- replies the visitor has not seen: counted for the embedding page, with a short tone ---
  var audio = null;
  try { muted = localStorage.getItem('morvale-mute') === '1'; } catch (e) { muted = false; }
  // Browsers let a page play sound only after the visitor did something in it.
  function unlockAudio() {
    try {
      if (!audio) audio = new (window.AudioContext || window.webkitAudioContext)();
      if (audio.state === 'suspended') audio.resume();
    } catch (e) { audio = null; }
  }
  document.addEventListener('pointerdown', unlockAudio);
  document.addEventListener('keydown', unlockAudio);
  function beep() {
    if (muted || !audio || audio.state !== 'running') return;
    var o = audio.createOscillator(), g = audio.createGain(), t = audio.currentTime;
    o.frequency.value = 880;
    g.gain.setValueAtTime(0.15, t);
    g.gain.exponentialRampToValueAtTime(0.001, t + 0.25);
    o.connect(g); g.connect(audio.destination); o.start(t); o.stop(t + 0.25);
  }
  function showMute() {
    $('mute').textContent = muted ? '声音关' : '声音开';
    $('mute').setAttribute('aria-pressed', muted ? 'true' : 'false');
    $('mute').title = muted ? '提示音已关闭' : '提示音已打开';
  }
  $('mute').onclick = function () {
    muted = !muted;
    try { localStorage.setItem('morvale-mute', muted ? '1' : '0'); } catch (e) { /* storage off */ }
    showMute();
  };
  showMute();
  function seen() { return shown && document.visibilityState === 'visible'; }
  function replied() {
    if (!fresh) return;  // the conversation shown again on a new page is no news
    if (seen()) return;
    beep();
    unread++;
    tell('unread', {count: unread});
  }
  function caughtUp() {
    if (!seen() || !unread) return;
    unread = 0;
    tell('unread', {count: 0});
  }
  document.addEventListener('visibilitychange', caughtUp);
  window.addEventListener('message', function (e) {
    if (e.source !== parent || e.origin !== parentOrigin || !e.data || e.data.morvale !== 'shown') return;
    shown = !!e.data.open;
    if (shown && follow) toBottom();
    caughtUp();
  });

  // --- the outbox: lines wait here (and in storage, for the visit's next page) until the service has
  // them; each goes under its own key, so that sending it again never keeps it twice ---
  var outKey = 'morvale-o-' + site, outbox = [], flushing = false, boxKey = null;
  function loadOutbox() {
    try { outbox = JSON.parse(localStorage.getItem(outKey) || '[]'); } catch (e) { outbox = []; }
    if (!Array.isArray(outbox)) outbox = [];
  }
  function saveOutbox() {
    try {
      if (outbox.length) localStorage.setItem(outKey, JSON.stringify(outbox)); else localStorage.removeItem(outKey);
    } catch (e) { /* storage off: the page keeps them */ }
  }
  function itemOf(k) { return outbox.filter(function (i) { return i.key === k; })[0]; }
  function drop(k) {
    loadOutbox();
    outbox = outbox.filter(function (i) { return i.key !== k; });
    saveOutbox();
  }
  function showOutbox() { adding(fillOutbox); }
  function fillOutbox() {
    var box = $('outbox');
    box.textContent = '';
    outbox.forEach(function (item) {
      if (item.key === boxKey) return;
      var d = document.createElement('div'), w = document.createElement('b'), m = document.createElement('span');
      var s = document.createElement('span');
      d.className = 'me pending' + (item.why ? ' failed' : '');
      w.textContent = '我：'; m.textContent = item.text; linkify(m);
      s.className = 'state';
      s.textContent = item.why ? '（未发送：' + item.why + '）' : '（等待发送…）';
      d.appendChild(w); d.appendChild(m); d.appendChild(s);
      if (item.why) {
        var again = document.createElement('button'), away = document.createElement('button');
        again.type = away.type = 'button';
        again.textContent = '重新发送'; away.textContent = '删除';
        again.onclick = function () { loadOutbox(); var i = itemOf(item.key); if (i) { delete i.why; saveOutbox(); } showOutbox(); flush(); };
        away.onclick = function () { drop(item.key); showOutbox(); };
        d.appendChild(again); d.appendChild(away);
      }
      box.appendChild(d);
    });
  }
  // The service has the line (its answer, or the line itself in the inbox).
  function delivered(k) { drop(k); waiting(k); }
  // Not through yet: the line waits in the log, the box is free for the next one.
  function waiting(k) {
    if (k === boxKey) {
      boxKey = null;
      if ($('text').getAttribute('data-key') === k) $('text').value = '';
      $('text').removeAttribute('data-key');
      counted();
    }
    showOutbox();
    refresh();
  }
  // Refused for good: the visitor is told why and may send it again.
  function refused(k, j) {
    var why = j.message || '发送失败';
    if (j.error === 'offline') offerLeave(itemOf(k) ? itemOf(k).text : '');
    if (k === boxKey) {
      boxKey = null;
      $('text').removeAttribute('data-key');
      drop(k);
      failed(j);
    } else {
      loadOutbox();
      var i = itemOf(k);
      if (i) { i.why = why; saveOutbox(); }
    }
    showOutbox();
    refresh();
  }
  function flush() {
    if (flushing || down || !ready) return;
    loadOutbox();
    var item = outbox.filter(function (i) { return !i.why; })[0];
    if (!item) { showOutbox(); return; }
    var asking = chat === 'none';
    if (!asking && !item.text.trim()) { delivered(item.key); return flush(); }
    flushing = true;
    var go = asking ? api('call', {question: item.text, name: item.name || '', key: item.key})
                    : api('send', {text: item.text, key: item.key});
    go.then(function (j) {
      flushing = false;
      if (j._status === 200) {
        if (asking) setChat('calling', online);
        notice('');
        delivered(item.key);
        return flush();
      }
      // The chat ended meanwhile: the line asks anew.
      if (j._status === 409 && j.error === 'no_chat') { setChat('none', online); return flush(); }
      if (j._status === 429 || j._status >= 500 || (j._status === 403 && j.error !== 'blocked') || j._status === 410) {
        waiting(item.key);
        setTimeout(flush, 1500);
        return;
      }
      refused(item.key, j);
      flush();
    }, function () { flushing = false; waiting(item.key); });
  }
  function submit() {
    var text = $('text').value;
    if (boxKey || counted() || (!text.trim() && chat !== 'none')) return;
    var item = {key: newKey(), text: text, name: chat === 'none' ? $('name').value : ''};
    loadOutbox();
    outbox.push(item);
    saveOutbox();
    notice('');
    if (down) {
      $('text').value = '';
      counted();
    } else {
      boxKey = item.key;
      $('text').setAttribute('data-key', item.key);
    }
    showOutbox();
    refresh();
    flush();
  }

  // --- the chat's state ---
  // The text box's length against the service's limit: shown near it, and sending stops past it.
  function over(box, max, out) {
    var n = Array.from(box.value.trim()).length;
    var past = max > 0 && n > max;
    out.textContent = past ? '已超出 ' + (n - max) + ' 字（最多 ' + max + ' 字），请删减后再发送。'
                           : max > 0 && n >= max * 0.9 ? n + ' / ' + max : '';
    out.className = past ? 'count over' : 'count';
    return past;
  }
  function counted() { var past = over($('text'), maxText, $('count')); refresh(past); return past; }
  function refresh(past) {
    if (past === undefined) past = over($('text'), maxText, $('count'));
    var busy = !!boxKey;
    $('call').disabled = chat !== 'none' || busy || past;
    $('send').disabled = chat === 'none' || busy || past;
    $('call').textContent = busy && chat === 'none' ? '发送中…' : '咨询客服';
    $('send').textContent = busy && chat !== 'none' ? '发送中…' : '发送';
    $('text').readOnly = busy;
    $('file').disabled = chat !== 'active';
    $('end').disabled = chat === 'none';
  }
  function setChat(c, on, place, offer) {
    chat = c; online = on; queue = c === 'calling' ? place || 0 : 0; offered = c === 'calling' && !!offer;
    $('state').textContent = c === 'active' ? '（对话中）'
      : c === 'calling' ? '（等待客服接受…' + (queue > 0 ? '您排在第 ' + queue + ' 位' : '') + '）'
      : on ? '' : '（客服不在线）';
    if (c === 'active') leaveOpen = false;
    $('name').hidden = c !== 'none';
    $('offer').hidden = !offered || leaveOpen;
    $('leavemsg').hidden = !leaveOpen && (c !== 'none' || on || left);
    $('chat').hidden = c === 'none' && !on;
    refresh();
  }
  // The left-message form, filled with what the visitor already wrote.
  function offerLeave(text) {
    leaveOpen = true;
    if (!$('lm-text').value.trim()) $('lm-text').value = text || '';
    if (!$('lm-name').value) $('lm-name').value = $('name').value;
    overLeft();
    setChat(chat, online, queue, offered);
  }
  function overLeft() {
    var past = over($('lm-text'), maxLeft, $('lm-count'));
    $('lm-send').disabled = past;
    return past;
  }
  $('offer-leave').onclick = function () { offerLeave(waitingText.join('\n')); };

  function show(e) {
    if (e.type === 'msg') { $('typing').textContent = ''; html(e.opname, 'op', e.html); if (fresh) tell('open'); replied(); }
    else if (e.type === 'mine') {
      html('我', 'me', e.html);
      if (e.rid && e.rid === callingRid) waitingText.push(textOf(e.html));
    } else if (e.type === 'calling') {
      callingRid = e.rid || '';
      waitingText = e.question ? [e.question] : [];
      if (e.question) plain('我', 'me', e.question);
    } else if (e.type === 'typing') $('typing').textContent = e.on === '1' ? '客服正在输入…' : '';
    else if (e.type === 'chat') { callingRid = ''; note('客服 ' + e.opname + ' 已接受对话'); if (fresh) tell('open'); replied(); }
    else if (e.type === 'transfer') note('对话已转接给客服 ' + e.opname);
    else if (e.type === 'file') { fileLine(e); replied(); }
    else if (e.type === 'invite') { $('invite').hidden = false; if (fresh) tell('open'); replied(); }
    else if (e.type === 'closed') { callingRid = ''; $('typing').textContent = ''; note('对话已结束'); }
    else if (e.type === 'message') { if (fresh) left = true; note('留言已提交，我们会尽快与您联系。'); }
    if (e.key && itemOf(e.key)) delivered(e.key);
  }
  function stop(j) { failed(j); $('chat').hidden = $('leavemsg').hidden = true; }
  function poll() {
    api('inbox', {since: since, wait_ms: fresh ? 25000 : 0}).then(function (j) {
      if (j._status === 403 && j.error === 'blocked') return stop(j);
      if (j._status === 403 || j.gone) { keep(j._status === 403 ? null : token); setTimeout(start, 1000); return; }
      if (j._status !== 200) { setTimeout(poll, 3000); return; }
      (j.events || []).forEach(function (e) { since = e.n; show(e); });
      fresh = true;
      setChat(j.chat, j.online, Number(j.queue) || 0, !!j.offer_message);
      if (!ready) { ready = true; flush(); }
      setTimeout(poll, 10);
    }).catch(function () { setTimeout(poll, 3000); });
  }
  function pageInfo() { return {site: site, url: info.get('u') || '', title: info.get('t') || '', referrer: info.get('r') || ''}; }
  function start() {
    ready = false;
    var go = token ? api('page', pageInfo()) : Promise.resolve({_status: 403});
    go.then(function (j) {
      if (j._status === 200) return;
      if (j.error === 'blocked') throw j;
      return api('arrive', pageInfo()).then(function (a) {
        if (a._status !== 200) throw a;
        keep(a.token);
      });
    }).then(function () {
      since = 0; fresh = false; $('lines').textContent = ''; notice('');
      tell('ready'); poll();
    }).catch(function (j) {
      if (j && j.error === 'blocked') return stop(j);
      setTimeout(start, 3000);
    });
  }
  $('call').onclick = submit;
  $('send').onclick = submit;
  $('text').onkeydown = function (e) {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) { e.preventDefault(); submit(); }
  };
  $('text').oninput = function () {
    counted();
    if (chat !== 'active') return;
    clearTimeout(typingTimer);
    typingTimer = setTimeout(function () { api('type', {text: $('text').value}).catch(function () {}); }, 400);
  };
  $('end').onclick = function () { api('cancel').catch(function () {}); };
  $('yes').onclick = function () { $('invite').hidden = true; api('invite', {accept: true}).catch(function () {}); };
  $('no').onclick = function () { $('invite').hidden = true; api('invite', {accept: false}).catch(function () {}); };
  $('close').onclick = function () { tell('close'); };
  $('file').onchange = function () {
    var f = $('file').files[0];
    $('file').value = '';
    if (!f) return;
    if (f.size > maxUpload) { notice('文件太大，不能超过 ' + Math.floor(maxUpload / 1048576) + ' MB。'); return; }
    request('upload', f, {'Content-Type': 'application/octet-stream', 'X-File-Name': encodeURIComponent(f.name)})
      .then(function (r) { return r.json().then(function (j) { j._status = r.status; return j; }); })
      .then(function (j) { if (j._status !== 200) failed(j); else notice(''); })
      .catch(function () { notice('文件发送失败，请稍后再试。'); });
  };
  $('lm-text').oninput = overLeft;
  $('leavemsg').onsubmit = function (e) {
    e.preventDefault();
    var body = {name: $('lm-name').value, contact: $('lm-contact').value, text: $('lm-text').value};
    if (!body.text.trim()) { notice('请填写留言内容。'); return; }
    if (overLeft()) return;
    // One key per message until it is through: sent again after a failure, it is kept once.
    leaveKey = leaveKey || newKey();
    body.key = leaveKey;
    $('lm-send').disabled = true;
    api('message', body).then(function (j) {
      $('lm-send').disabled = false;
      if (j._status !== 200) return failed(j);
      leaveKey = '';
      notice(''); $('lm-text').value = '';
      // A visitor who waited and left a message instead no longer waits.
      if (leaveOpen && chat === 'calling') api('cancel').catch(function () {});
      leaveOpen = false; left = true;
      setChat(chat, online, queue, offered);
    }).catch(function () { $('lm-send').disabled = false; notice('无法连接客服系统，请稍后再试。'); });
  };
  window.addEventListener('online', function () { flush(); });
  loadOutbox();
  showOutbox();
  refresh();
  start();
})();
)JS";

}  // namespace

// Returns the loader with base and site filled in. The loader runs once per window, adds a fixed
// button and a hidden iframe once the body exists, and opens the frame again when this tab's
// sessionStorage says it was open. It takes only "open", "close", "unread" and "ready" from the
// frame's window at the base's origin, and sends "shown" at each change of visibility and on
// "ready". The frame counts a reply as unread only after its first inbox answer and while hidden
// or in a background tab; the button and, every second, the page title show the count until it is
// 0.
std::string WidgetLoaderJs(const std::string& base, const std::string& site) {
    // The frame address carries the host page's URL and referrer (each cut to 1000 characters),
    // its title (200) and its origin in the fragment, which the frame reads from location.hash; a
    // fragment is not sent with the page request.
    std::string js = Utf8(kLoader);
    // One trailing slash is dropped so that "/w/…" appends cleanly: a base ending "svc/" becomes
    // "svc", "svc//" keeps one slash, and an empty base stays empty.
    const std::string root = !base.empty() && base.back() == '/' ? base.substr(0, base.size() - 1) : base;
    // JSON strings are JavaScript string literals.
    js = ReplaceAll(js, "__BASE__", DumpJson(Json(root)));
    // ReplaceAll changes every occurrence: __BASE__ is used for the allowed origin and the frame
    // address, __SITE__ for the frame address (URI-encoded there) and the sessionStorage key. Each
    // enters the script as a quoted JSON string literal.
    return ReplaceAll(js, "__SITE__", DumpJson(Json(site)));
}

// Numbers enter as decimal text and the script reads them with Number(); for example maxText 2000
// shows the counter "1800 / 2000" from 1800 characters on, since it appears at 90% of the limit.
std::string WidgetChatHtml(const std::string& site, std::size_t maxUpload, std::size_t maxText,
                           std::size_t maxLeftText) {
    // The whole data-site="SITE" is matched, so only the attribute's value changes, escaped for an
    // XML attribute. The script uses the site in its localStorage keys ("morvale-w-" for the
    // token, "morvale-o-" for the outbox), so the frame's origin keeps one token and one outbox
    // per site.
    std::string html =
        ReplaceAll(Utf8(kChatHtml), "data-site=\"SITE\"", "data-site=\"" + XmlEscapeAttr(site) + "\"");
    // maxUpload is in bytes: the script refuses a larger file before sending and names the limit
    // in whole MB (5242880 shows as 5 MB). A file goes as a raw "upload" body with its name
    // URI-encoded in X-File-Name, and only while the chat is active.
    html = ReplaceAll(html, "MAXUPLOAD", std::to_string(maxUpload));
    // maxText bounds the chat box in code points of the trimmed text (Array.from): past it both
    // send buttons are disabled and the counter says how far over. With 500, 451 characters show
    // "451 / 500" and 503 show 3 over.
    html = ReplaceAll(html, "MAXTEXT", std::to_string(maxText));
    // maxLeftText bounds the left-message form the same way. That form goes to "message" under one
    // key kept until the service answers 200, so a message sent again is kept once, and a visitor
    // who was waiting in the queue then cancels the request.
    return ReplaceAll(html, "MAXLEFT", std::to_string(maxLeftText));
}

// It first reuses the token in localStorage through "page", or gets one from "arrive", then clears
// the log and polls "inbox" from entry 0 without waiting, then with 25 s waits, showing each event
// and advancing since. A 403 drops the token and starts over after 1 s, except "blocked", which
// hides both forms and stops. Written lines wait in a localStorage outbox under random keys; flush
// sends the first one not refused as "call" with no chat, else "send", retries after 1.5 s on 429,
// 5xx, 410 or another 403, and drops it once answered 200 or seen in the inbox.
std::string WidgetChatJs() { return Utf8(kChatJs); }

std::string WidgetChatCss() { return Utf8(kChatCss); }

}  // namespace morvale::service
