#include "service/widget_assets.h"

#include "core/text_utils.h"
#include "service/json.h"

namespace morvale::service {
namespace {

std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// Runs on the embedding page: one button, one frame, and the frame's few messages (open, close,
// ready), taken only from the frame itself and only from the service's origin.
constexpr const char8_t* kLoader =
    u8R"JS(
(function () {
  'use strict';
  if (window.__morvaleChat) return;
  window.__morvaleChat = true;
  var frame = document.createElement('iframe');
  var button = document.createElement('button');
  var origin = new URL(__BASE__).origin;
  function cut(text, n) { return String(text || '').slice(0, n); }
  function show(open) {
    frame.style.display = open ? 'block' : 'none';
    button.setAttribute('aria-expanded', open ? 'true' : 'false');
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
    else if (e.data.morvale === 'ready') button.setAttribute('data-ready', '1');
  });
  function add() { document.body.appendChild(frame); document.body.appendChild(button); }
  if (document.body) add(); else document.addEventListener('DOMContentLoaded', add);
})();
)JS";

constexpr const char8_t* kChatHtml =
    u8R"HTML(<!DOCTYPE html>
<html lang="zh-CN" data-site="SITE" data-max-upload="MAXUPLOAD"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1"><title>在线客服</title>
<link rel="stylesheet" href="../chat.css"></head><body>
<div id="head">在线客服 <span id="state"></span><button id="close" type="button" title="关闭" aria-label="关闭">×</button></div>
<div id="log" aria-live="polite"></div>
<div id="typing"></div>
<div id="notice" role="alert" hidden></div>
<div id="invite" hidden>客服邀请您对话：<button id="yes" type="button">接受</button><button id="no" type="button">拒绝</button></div>
<form id="leavemsg" hidden>
 <p>客服现在不在线，请留言，我们会尽快与您联系。</p>
 <input id="lm-name" maxlength="32" placeholder="您的称呼" aria-label="您的称呼">
 <input id="lm-contact" maxlength="64" placeholder="电话或邮箱" aria-label="电话或邮箱">
 <textarea id="lm-text" rows="4" maxlength="1000" placeholder="留言内容" aria-label="留言内容"></textarea>
 <button id="lm-send" type="submit">提交留言</button>
</form>
<div id="chat">
 <input id="name" maxlength="32" placeholder="您的称呼（可不填）" aria-label="您的称呼">
 <textarea id="text" rows="3" maxlength="1000" placeholder="请输入您的问题" aria-label="消息"></textarea>
 <div id="buttons"><button id="call" type="button">咨询客服</button><button id="send" type="button" disabled>发送</button><label id="filelabel">发送文件<input id="file" type="file" hidden disabled></label><button id="end" type="button" disabled>结束对话</button></div>
</div>
<script src="../chat.js"></script></body></html>
)HTML";

constexpr const char8_t* kChatCss =
    u8R"CSS(
body{margin:0;font:14px sans-serif;display:flex;flex-direction:column;height:100vh;background:#fff}
#head{background:#2b6cb0;color:#fff;padding:8px 10px}#head #close{float:right;background:none;border:0;color:#fff;font-size:16px;cursor:pointer}
#log{flex:1;overflow:auto;padding:6px 10px;font-size:13px}#log .op b{color:#2b6cb0}#log .me b{color:#2f855a}
#log .note{color:#888;font-size:12px}#typing{color:#888;font-size:12px;min-height:16px;padding:0 10px}
#notice{background:#fff5f5;color:#c53030;padding:4px 10px;font-size:12px}#invite{background:#fffbe6;padding:6px 10px}
#leavemsg{padding:6px 10px}#leavemsg p{margin:4px 0;color:#555}
input,textarea{box-sizing:border-box;width:100%;margin:2px 0;font:inherit}#chat{padding:4px 10px 8px}
#buttons button,#filelabel{margin:2px 4px 2px 0}#filelabel{display:inline-block;padding:1px 6px;border:1px solid #aaa;border-radius:2px;cursor:pointer;font-size:13px}
[hidden]{display:none!important}
)CSS";

// The chat page in the frame (its addresses relative, so that it works below a proxy's path prefix
// too). The visitor's token stays in this origin's storage and goes with every
// request in a header; the conversation comes whole from the inbox on every page of the visit (the
// page's first look at the inbox does not wait, so that it shows at once whether anyone is there).
constexpr const char8_t* kChatJs =
    u8R"JS(
(function () {
  'use strict';
  var root = document.documentElement;
  var site = root.getAttribute('data-site'), maxUpload = Number(root.getAttribute('data-max-upload'));
  var key = 'morvale-w-' + site, token = null;
  try { token = localStorage.getItem(key); } catch (e) { token = null; }
  var info = new URLSearchParams(location.hash.slice(1));
  var parentOrigin = location.ancestorOrigins && location.ancestorOrigins.length ? location.ancestorOrigins[0] : info.get('o');
  var since = 0, chat = 'none', online = false, fresh = false, left = false, typingTimer = 0;
  function $(id) { return document.getElementById(id); }
  function tell(what) {
    if (parent === window || !parentOrigin) return;
    try { parent.postMessage({morvale: what}, parentOrigin); } catch (e) { /* an origin that is none */ }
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
  // Rejects when the service cannot be reached; any answer resolves, its status in _status.
  function api(name, body) {
    return request(name, JSON.stringify(body || {}), {'Content-Type': 'application/json'}).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (j) { j._status = r.status; return j; });
    });
  }
  function notice(text) { $('notice').textContent = text || ''; $('notice').hidden = !text; }
  function failed(j) { notice(j.message || '发送失败，请稍后再试。'); }
  function scroll() { $('log').scrollTop = $('log').scrollHeight; }
  // Operator HTML, kept to a few harmless tags and attributes.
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
    return doc.body.innerHTML;
  }
  function line(who, cls, fill) {
    var d = document.createElement('div'), w = document.createElement('b'), m = document.createElement('span');
    d.className = cls; w.textContent = who + '：'; d.appendChild(w); fill(m); d.appendChild(m);
    $('log').appendChild(d); scroll();
  }
  function html(who, cls, text) { line(who, cls, function (m) { m.innerHTML = clean(text); }); }
  function plain(who, cls, text) { line(who, cls, function (m) { m.textContent = text; }); }
  function note(text) {
    var d = document.createElement('div'); d.className = 'note'; d.textContent = text; $('log').appendChild(d); scroll();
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
  function show(e) {
    if (e.type === 'msg') { $('typing').textContent = ''; html(e.opname, 'op', e.html); if (fresh) tell('open'); }
    else if (e.type === 'mine') html('我', 'me', e.html);
    else if (e.type === 'calling') { if (e.question) plain('我', 'me', e.question); }
    else if (e.type === 'typing') $('typing').textContent = e.on === '1' ? '客服正在输入…' : '';
    else if (e.type === 'chat') { note('客服 ' + e.opname + ' 已接受对话'); if (fresh) tell('open'); }
    else if (e.type === 'transfer') note('对话已转接给客服 ' + e.opname);
    else if (e.type === 'file') fileLine(e);
    else if (e.type === 'invite') { $('invite').hidden = false; if (fresh) tell('open'); }
    else if (e.type === 'closed') { $('typing').textContent = ''; note('对话已结束'); }
  }
  function setChat(c, on) {
    chat = c; online = on;
    $('state').textContent = c === 'active' ? '（对话中）' : c === 'calling' ? '（等待客服接受…）' : on ? '' : '（客服不在线）';
    $('send').disabled = $('file').disabled = c !== 'active';
    $('end').disabled = c === 'none';
    $('call').disabled = c !== 'none';
    $('name').hidden = c !== 'none';
    $('leavemsg').hidden = c !== 'none' || on || left;
    $('chat').hidden = c === 'none' && !on;
  }
  function stop(j) { failed(j); $('chat').hidden = $('leavemsg').hidden = true; }
  function poll() {
    api('inbox', {since: since, wait_ms: fresh ? 25000 : 0}).then(function (j) {
      if (j._status === 403 && j.error === 'blocked') return stop(j);
      if (j._status === 403 || j.gone) { keep(j._status === 403 ? null : token); setTimeout(start, 1000); return; }
      if (j._status !== 200) { setTimeout(poll, 3000); return; }
      (j.events || []).forEach(function (e) { since = e.n; show(e); });
      fresh = true;
      setChat(j.chat, j.online);
      setTimeout(poll, 10);
    }).catch(function () { setTimeout(poll, 3000); });
  }
  function pageInfo() { return {site: site, url: info.get('u') || '', title: info.get('t') || '', referrer: info.get('r') || ''}; }
  function start() {
    var go = token ? api('page', pageInfo()) : Promise.resolve({_status: 403});
    go.then(function (j) {
      if (j._status === 200) return;
      if (j.error === 'blocked') throw j;
      return api('arrive', pageInfo()).then(function (a) {
        if (a._status !== 200) throw a;
        keep(a.token);
      });
    }).then(function () {
      since = 0; fresh = false; $('log').textContent = ''; notice('');
      tell('ready'); poll();
    }).catch(function (j) {
      if (j && j.error === 'blocked') return stop(j);
      setTimeout(start, 3000);
    });
  }
  // The visitor's typed text stays in its box until the service has it.
  function deliver(name, body, box) {
    var text = box.value;
    api(name, body).then(function (j) {
      if (j._status !== 200) return failed(j);
      notice('');
      if (box.value === text) box.value = '';
    }).catch(function () { notice('无法连接客服系统，请稍后再试。'); });
  }
  $('call').onclick = function () { deliver('call', {question: $('text').value, name: $('name').value}, $('text')); };
  $('send').onclick = function () {
    if (!$('text').value.trim() || chat !== 'active') return;
    deliver('send', {text: $('text').value}, $('text'));
  };
  $('text').onkeydown = function (e) {
    if (e.key === 'Enter' && !e.shiftKey) { e.preventDefault(); (chat === 'active' ? $('send') : $('call')).onclick(); }
  };
  $('text').oninput = function () {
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
  $('leavemsg').onsubmit = function (e) {
    e.preventDefault();
    var body = {name: $('lm-name').value, contact: $('lm-contact').value, text: $('lm-text').value};
    if (!body.text.trim()) { notice('请填写留言内容。'); return; }
    api('message', body).then(function (j) {
      if (j._status !== 200) return failed(j);
      left = true; notice(''); $('leavemsg').hidden = true; $('lm-text').value = '';
      note('留言已提交，我们会尽快与您联系。');
    }).catch(function () { notice('无法连接客服系统，请稍后再试。'); });
  };
  start();
})();
)JS";

}  // namespace

std::string WidgetLoaderJs(const std::string& base, const std::string& site) {
    std::string js = Utf8(kLoader);
    const std::string root = !base.empty() && base.back() == '/' ? base.substr(0, base.size() - 1) : base;
    // JSON strings are JavaScript string literals.
    js = ReplaceAll(js, "__BASE__", DumpJson(Json(root)));
    return ReplaceAll(js, "__SITE__", DumpJson(Json(site)));
}

std::string WidgetChatHtml(const std::string& site, std::size_t maxUpload) {
    std::string html =
        ReplaceAll(Utf8(kChatHtml), "data-site=\"SITE\"", "data-site=\"" + XmlEscapeAttr(site) + "\"");
    return ReplaceAll(html, "MAXUPLOAD", std::to_string(maxUpload));
}

std::string WidgetChatJs() { return Utf8(kChatJs); }

std::string WidgetChatCss() { return Utf8(kChatCss); }

}  // namespace morvale::service
