// The visitor side a real browser uses: a small demo website per site whose pages carry a chat box
// that talks to the control API's visitor endpoints, and the files operators sent to visitors.

#include <httplib.h>

#include "core/text_utils.h"
#include "service/wire.h"
#include "sim_server.h"

namespace morvale::sim {
namespace {

// Every page and error reply of the visitor site is labelled GBK.
constexpr const char* kGbkHtml = "text/html; charset=GBK";

// The title and body go into the page as they are, so body holds markup.
struct SitePage {
    const char* file;
    const char* title;
    const char* body;
};
// File names are relative to /site/<site>/, and the empty name is the home page. Titles read
// "<name> - <shop>" so that the navigation can keep the part before " - ".
const SitePage kSitePages[] = {
    {"", "首页 - 示例商城",
     "<p>欢迎光临示例商城。我们提供网站在线客服软件，三分钟装好，访客一点就能和您对话。</p>"},
    {"products.html", "产品介绍 - 示例商城",
     "<p>标准版：不限访客数，最多5个客服。<br>企业版：不限客服数，含历史记录与统计。</p>"},
    {"price.html", "价格与购买 - 示例商城",
     "<p>标准版每年980元，企业版每年2980元。注册后可免费试用30天。</p>"},
    {"help.html", "帮助中心 - 示例商城", "<p>把一段代码放到网页里即可使用。有问题请点右下角咨询客服。</p>"},
    {"contact.html", "联系我们 - 示例商城", "<p>电话：400-000-0000（工作日 9:00-18:00）</p>"},
};

// The chat box; its texts are GBK like the page, the JSON it exchanges is UTF-8. When the service
// cannot be reached it says so, keeps what was typed and tries again until the service is back. The
// conversation, the visitor's own lines included, comes from the inbox, so every page of the visit
// shows all of it.
constexpr const char* kWidget = R"HTML(
<div id="chatbox">
 <div id="chathead">在线客服 <span id="state"></span></div>
 <div id="log"></div>
 <div id="typing"></div>
 <div id="error" role="alert" style="display:none"></div>
 <div id="invite" style="display:none">客服邀请您对话：<button id="yes">接受</button><button id="no">拒绝</button></div>
 <textarea id="text" rows="3" placeholder="请输入您的问题"></textarea>
 <div><button id="call">咨询客服</button><button id="send" disabled>发送</button><button id="end" disabled>结束对话</button>
 <button id="leave">离开本站</button></div>
</div>
<script>
(function(){
 var site = document.body.getAttribute('data-site');
 var key = 'morvale-sim-vid-' + site, vid = sessionStorage.getItem(key), since = 0, chat = 'none', typingTimer = 0;
 var down = false, pending = null;
 function $(id){ return document.getElementById(id); }
 // Rejects when the service cannot be reached or answers something that is no JSON.
 function api(name, body){
  body = body || {}; body.site = site; if (vid) body.vid = vid;
  return fetch('/_sim/visitor/' + name, {method:'POST', headers:{'Content-Type':'application/json'}, body:JSON.stringify(body)})
   .then(function(r){ return r.json().then(function(j){ j._status = r.status; return j; }); });
 }
 // For the calls whose failure needs no more than the notice.
 function quiet(promise){ return promise.catch(offline); }
 function esc(text){ return text.replace(/[<&>]/g, function(c){ return {'<':'&lt;','&':'&amp;','>':'&gt;'}[c]; }); }
 function clean(html){
  var t = document.createElement('template'); t.innerHTML = html;
  t.content.querySelectorAll('script,iframe,object,embed,style,link,meta').forEach(function(n){ n.remove(); });
  t.content.querySelectorAll('*').forEach(function(n){
   Array.prototype.slice.call(n.attributes).forEach(function(a){
    if (/^on/i.test(a.name) || /^\s*javascript:/i.test(a.value)) n.removeAttribute(a.name); }); });
  return t.innerHTML;
 }
 function line(who, html, cls){
  var d = document.createElement('div'); d.className = cls;
  var w = document.createElement('b'); w.textContent = who + '：'; d.appendChild(w);
  var m = document.createElement('span'); m.innerHTML = html; d.appendChild(m);
  $('log').appendChild(d); $('log').scrollTop = $('log').scrollHeight;
 }
 function note(text){ var d = document.createElement('div'); d.className = 'note'; d.textContent = text; $('log').appendChild(d); $('log').scrollTop = $('log').scrollHeight; }
 function showError(text){ $('error').textContent = text; $('error').style.display = ''; }
 function setChat(c){
  chat = c;
  $('state').textContent = down ? '（连接中断，正在重试…）' : c == 'active' ? '（对话中）' : c == 'calling' ? '（等待客服接受…）' : '';
  $('send').disabled = c != 'active'; $('end').disabled = c == 'none'; $('call').disabled = c != 'none';
 }
 function offline(){
  down = true;
  showError(pending ? '发送失败：无法连接客服系统，恢复后将自动重发。' : '无法连接客服系统，正在重试…');
  setChat(chat);
 }
 function online(){
  if (!down) return;
  down = false;
  if (!pending) { $('error').style.display = 'none'; $('error').textContent = ''; }
  setChat(chat);
 }
 // Hands a visitor action with its typed text to the service; the text stays in the box until the
 // service has it, and while the service cannot be reached the action is tried again every 2 s.
 function deliver(name, body, text){
  pending = {name: name, body: body, text: text};
  api(name, body).then(function(j){
   pending = null; online();
   if (j._status != 200) { showError('发送失败：' + (j.error || j._status)); return; }
   $('error').style.display = 'none';
   if ($('text').value == text) $('text').value = '';
  }).catch(function(){
   offline();
   setTimeout(function(){ if (pending && pending.body === body) deliver(name, body, text); }, 2000);
  });
 }
 function poll(){
  api('inbox', {since: since, wait_ms: 25000, heartbeat: true}).then(function(j){
   online();
   if (j._status != 200 || j.left) { setTimeout(start, 1000); return; }
   (j.events || []).forEach(function(e){
    since = e.n;
    if (e.type == 'msg') { $('typing').textContent = ''; line(e.opname, clean(e.html), 'op'); }
    else if (e.type == 'mine') line('我', clean(e.html), 'me');
    else if (e.type == 'calling') { if (e.question) line('我', esc(e.question), 'me'); }
    else if (e.type == 'typing') $('typing').textContent = e.on == '1' ? '客服正在输入…' : '';
    else if (e.type == 'chat') note('客服 ' + e.opname + ' 已接受对话');
    else if (e.type == 'transfer') note('对话已转接给客服 ' + e.opname);
    else if (e.type == 'file') { var a = document.createElement('a'); a.href = e.url; a.textContent = e.name; a.target = '_blank';
      line(e.opname, '发送了文件 ' + a.outerHTML, 'op'); }
    else if (e.type == 'invite') $('invite').style.display = '';
    else if (e.type == 'closed') { $('typing').textContent = ''; note('对话已结束'); }
   });
   setChat(j.chat);
   setTimeout(poll, 10);
  }).catch(function(){ offline(); setTimeout(poll, 2000); });
 }
 function start(){
  var page = {url: location.pathname, title: document.title};
  var go = vid ? api('page', page) : Promise.resolve({_status: 404});
  go.then(function(j){
   if (j._status == 200) return;
   vid = null;
   return api('arrive', {url: location.pathname, title: document.title, refer: document.referrer}).then(function(a){
    if (a._status != 200) throw new Error(a.error);
    vid = a.vid; sessionStorage.setItem(key, vid); });
  }).then(function(){ online(); since = 0; $('log').innerHTML = ''; poll(); })
   .catch(function(){ offline(); setTimeout(start, 2000); });
 }
 $('call').onclick = function(){ var t = $('text').value; if (!pending) deliver('call', {question: t}, t); };
 $('send').onclick = function(){
  var t = $('text').value; if (!t || pending) return;
  deliver('send', {msg: t}, t);
  clearTimeout(typingTimer); quiet(api('type', {text: ''}));
 };
 $('text').oninput = function(){ if (chat != 'active') return; clearTimeout(typingTimer);
  typingTimer = setTimeout(function(){ quiet(api('type', {text: $('text').value})); }, 300); };
 $('text').onkeydown = function(e){ if (e.key == 'Enter' && !e.shiftKey && chat == 'active') { e.preventDefault(); $('send').onclick(); } };
 $('end').onclick = function(){ quiet(api('end')); };
 $('yes').onclick = function(){ $('invite').style.display = 'none'; quiet(api('invite_answer', {accept: true})); };
 $('no').onclick = function(){ $('invite').style.display = 'none'; quiet(api('invite_answer', {accept: false})); };
 $('leave').onclick = function(){ quiet(api('leave').then(function(){ sessionStorage.removeItem(key); vid = null; document.body.innerHTML = '<p>您已离开本站。</p>'; })); };
 start();
})();
</script>
)HTML";

// Styles the header and the widget's elements by the ids kWidget uses: the chat box is fixed at
// the lower right, 320 px wide, with a 220 px scrolling log.
constexpr const char* kStyle =
    "<style>body{font:14px "
    "sans-serif;margin:0;background:#f4f6f8}#top{background:#2b6cb0;color:#fff;padding:12px 20px}"
    "#top a{color:#fff;margin-right:16px}#main{padding:20px;max-width:640px}"
    "#chatbox{position:fixed;right:16px;bottom:16px;width:320px;background:#fff;border:1px solid #8aa;"
    "box-shadow:0 2px 8px #0003}#chathead{background:#2b6cb0;color:#fff;padding:6px}"
    "#log{height:220px;overflow:auto;padding:6px;font-size:13px}#log .op b{color:#2b6cb0}#log .me "
    "b{color:#2f855a}"
    "#log .note{color:#888;font-size:12px}#typing{color:#888;font-size:12px;height:16px;padding:0 6px}"
    "#invite{background:#fffbe6;padding:6px}#error{background:#fff5f5;color:#c53030;padding:4px "
    "6px;font-size:12px}"
    "textarea{width:96%;margin:2px 2%}#chatbox "
    "button{margin:2px}</style>";

// Assembles one page: navigation linking every entry of kSitePages, the chosen page's title and
// body, the shared style and the chat widget. The widget reads the site id back from data-site and
// stores its visitor id in sessionStorage under a per-site key, so each tab keeps its own visit
// across pages. It sends typing previews 300 ms after the last keystroke of an active chat. Enter
// without Shift sends, call and send are ignored while a delivery is pending, and leaving forgets
// the stored id.
std::string SitePageHtml(const std::string& site, const SitePage& page) {
    std::string nav;
    // A title without " - " is used whole, because find returns npos and substr then takes
    // everything; "产品介绍 - 示例商城" gives "产品介绍".
    for (const auto& p : kSitePages)
        nav += "<a href=\"/site/" + site + "/" + p.file + "\">" +
               std::string(p.title).substr(0, std::string(p.title).find(" - ")) + "</a>";
    // On load the widget reports the page for a stored visitor id. If that is refused, or no id is
    // stored, it arrives afresh and stores the new id, then clears the log and polls from event 0
    // so that earlier lines replay. Each poll waits up to 25 s and is followed 10 ms after an
    // answer or 2 s after a failure; a refused poll or a departed visitor restarts arrival after 1
    // s. Operator HTML goes through clean(), which drops script-like elements and on* or
    // javascript: attributes, before it is shown.
    return "<!DOCTYPE html><html><head><meta charset=\"GBK\"><title>" + std::string(page.title) + "</title>" +
           kStyle + "</head><body data-site=\"" + XmlEscapeAttr(site) + "\"><div id=\"top\">" + nav +
           "</div><div id=\"main\"><h2>" + page.title + "</h2>" + page.body + "</div>" + kWidget +
           "</body></html>";
}

}  // namespace

// Splits the path after "/site/" into site and file, redirects a bare site to its trailing-slash
// form, refuses unknown sites and serves the entry whose file name matches.
void SimServer::ServeSitePage(SimRequest& call) {
    // /site/<site>/<page>
    const std::string rest = call.http.path.substr(6);
    // "/site/demo/price.html" gives rest "demo/price.html", site "demo" and file "price.html";
    // "/site/demo" has no slash and is redirected to "/site/demo/".
    const size_t slash = rest.find('/');
    const std::string site = rest.substr(0, slash);
    if (slash == std::string::npos) return call.res.set_redirect("/site/" + site + "/");
    const std::string file = rest.substr(slash + 1);
    // A site counts as existing when the service yields an FAQ document for it. The check comes
    // before the file name, so an unknown site gets "no such site" for every page.
    if (!service_->FaqDocument(site)) {
        call.res.status = 404;
        call.res.set_content("<html><body>no such site</body></html>", kGbkHtml);
        return;
    }
    for (const auto& p : kSitePages) {
        // *p.file == 0 selects the home entry, whose file name is empty, so "/site/demo/" and
        // "/site/demo/index.html" serve the same page.
        if (file == p.file || (file == "index.html" && *p.file == 0)) {
            call.res.set_content(SitePageHtml(site, p), kGbkHtml);
            return;
        }
    }
    // The site exists but no entry has this file name.
    call.res.status = 404;
    call.res.set_content("<html><body>404</body></html>", kGbkHtml);
}

// Three visitor-site routes: an index at "/" showing the server address and control endpoints,
// sent files under /files/ handed to ServeByHandler, and the demo pages under /site/.
std::vector<SimRoute> SimServer::VisitorSiteRoutes() {
    return {
        {RouteKind::VisitorSite, "/",
         [this](SimRequest& call) {
             // The address is built on each request from BaseUrl() followed by the service's
             // realPrefix.
             call.res.set_content(
                 "<!DOCTYPE html><html><head><meta charset=\"GBK\"><title>morvale-sim</title></head><body>"
                 "<h3>morvale-sim</h3><p>访客页面：<a href=\"/site/demo/\">/site/demo/</a></p>"
                 "<p>服务器地址：" +
                     BaseUrl() + options_.service.realPrefix +
                     "</p>"
                     "<p>控制接口：/_sim/state, /_sim/log, /_sim/visitor/arrive ...</p></body></html>",
                 kGbkHtml);
         }},
        {RouteKind::VisitorSite, "/files/.*", [this](SimRequest& call) { ServeByHandler(call); }},
        {RouteKind::VisitorSite, "/site/.*", [this](SimRequest& call) { ServeSitePage(call); }},
    };
}

}  // namespace morvale::sim
