#pragma once

// Reads what a running morvale program shows, through its widget probe (src/ui/common/widget_probe.h):
// the program runs with MORVALE_INSPECT=<file>; SIGUSR1 makes it write the dump of its windows to that
// file. Each widget becomes a ProbeWidget with its fields; a ProbeDump finds widgets by object name,
// accessible name or class, and the widgets inside another.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace morvale::test {

struct ProbeRect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    int centerX() const { return x + w / 2; }
    int centerY() const { return y + h / 2; }
    bool Inside(const ProbeRect& outer) const {
        return x >= outer.x && y >= outer.y && right() <= outer.right() && bottom() <= outer.bottom();
    }
    bool Contains(int px, int py) const { return px >= x && py >= y && px < right() && py < bottom(); }
    std::string str() const {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    }
    static ProbeRect Parse(const std::string& text) {
        ProbeRect r;
        std::sscanf(text.c_str(), "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h);
        return r;
    }
};

struct ProbeWidget {
    int index = 0;  // position in the dump
    int depth = 0;
    std::map<std::string, std::string> fields;

    std::string Get(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    std::string cls() const { return Get("class"); }
    std::string name() const { return Get("name"); }
    std::string access() const { return Get("access"); }
    std::string text() const { return Get("text"); }
    std::string inView() const { return Get("inview"); }
    std::string title() const { return Get("title"); }
    std::string state() const { return Get("state"); }
    bool visible() const { return Get("visible") == "1"; }
    bool focused() const { return Get("focus") == "1"; }
    ProbeRect geo() const { return ProbeRect::Parse(Get("geo")); }
    ProbeRect frame() const { return ProbeRect::Parse(Get("frame")); }
    // An item view's shown rows (cells joined by " | ") or a menu's items, with their places.
    int rowCount() const { return Has("rows") ? std::stoi(Get("rows")) : 0; }
    std::string row(int n) const { return Get("row." + std::to_string(n)); }
    ProbeRect rowGeo(int n) const { return ProbeRect::Parse(Get("rowgeo." + std::to_string(n))); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < rowCount(); ++i) out.push_back(row(i));
        return out;
    }
    // The first row whose text holds every part; -1 for none.
    int FindRow(const std::vector<std::string>& parts) const {
        for (int i = 0; i < rowCount(); ++i) {
            bool all = true;
            for (const auto& p : parts) all = all && row(i).find(p) != std::string::npos;
            if (all) return i;
        }
        return -1;
    }
};

class ProbeDump {
  public:
    ProbeDump() = default;
    explicit ProbeDump(const std::string& text) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;
            ProbeWidget w;
            w.index = static_cast<int>(widgets_.size());
            std::size_t at = 0;
            while (at <= line.size()) {
                const std::size_t end = std::min(line.find('\t', at), line.size());
                const std::string field = line.substr(at, end - at);
                const std::size_t eq = field.find('=');
                if (eq != std::string::npos) w.fields[field.substr(0, eq)] = Unescape(field.substr(eq + 1));
                at = end + 1;
            }
            w.depth = w.Has("depth") ? std::stoi(w.Get("depth")) : 0;
            widgets_.push_back(std::move(w));
        }
    }

    const std::vector<ProbeWidget>& widgets() const { return widgets_; }
    bool empty() const { return widgets_.empty(); }
    const std::string& raw() const { return raw_; }
    void SetRaw(std::string raw) { raw_ = std::move(raw); }

    // The first shown widget (else the first at all) with that object name / accessible name.
    const ProbeWidget* ByName(const std::string& name) const { return First("name", name); }
    const ProbeWidget* ByAccess(const std::string& access) const { return First("access", access); }
    // Top-level windows whose class is `cls`.
    std::vector<const ProbeWidget*> Windows(const std::string& cls = std::string()) const {
        std::vector<const ProbeWidget*> out;
        for (const auto& w : widgets_)
            if (w.depth == 0 && (cls.empty() || w.cls() == cls)) out.push_back(&w);
        return out;
    }
    const ProbeWidget* Window(const std::string& cls) const {
        const auto all = Windows(cls);
        for (const auto* w : all)
            if (w->visible()) return w;
        return all.empty() ? nullptr : all.front();
    }
    // The widgets inside `parent` (all depths).
    std::vector<const ProbeWidget*> Inside(const ProbeWidget& parent) const {
        std::vector<const ProbeWidget*> out;
        for (std::size_t i = parent.index + 1; i < widgets_.size() && widgets_[i].depth > parent.depth; ++i)
            out.push_back(&widgets_[i]);
        return out;
    }
    // The first widget inside `parent` of class `cls`.
    const ProbeWidget* InsideOfClass(const ProbeWidget& parent, const std::string& cls) const {
        for (const auto* w : Inside(parent))
            if (w->cls() == cls) return w;
        return nullptr;
    }
    // The top-level window that holds `w`.
    const ProbeWidget& WindowOf(const ProbeWidget& w) const {
        int i = w.index;
        while (i > 0 && widgets_[i].depth > 0) --i;
        return widgets_[i];
    }
    // The focus widget; null when the program has none.
    const ProbeWidget* Focus() const {
        for (const auto& w : widgets_)
            if (w.focused()) return &w;
        return nullptr;
    }
    // Whether the focus widget is `w` or inside it.
    bool FocusIn(const ProbeWidget& w) const {
        const ProbeWidget* f = Focus();
        if (f == nullptr) return false;
        if (f->index == w.index) return true;
        for (const auto* inner : Inside(w))
            if (inner->index == f->index) return true;
        return false;
    }
    // The first shown widget whose text (the button's caption, the label's text) is exactly `text`,
    // in a window of class `windowCls` when given.
    const ProbeWidget* ByText(const std::string& text, const std::string& windowCls = std::string()) const {
        for (const auto& w : widgets_)
            if (w.visible() && w.text() == text && (windowCls.empty() || WindowOf(w).cls() == windowCls)) return &w;
        return nullptr;
    }

  private:
    const ProbeWidget* First(const std::string& key, const std::string& value) const {
        const ProbeWidget* any = nullptr;
        for (const auto& w : widgets_) {
            if (w.Get(key) != value) continue;
            if (w.visible() && WindowOf(w).visible()) return &w;
            if (any == nullptr) any = &w;
        }
        return any;
    }
    static std::string Unescape(const std::string& v) {
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] != '\\' || i + 1 == v.size()) {
                out += v[i];
                continue;
            }
            const char c = v[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        return out;
    }

    std::vector<ProbeWidget> widgets_;
    std::string raw_;
};

// Asks the program `pid` for a dump through `path` (its MORVALE_INSPECT) and waits for it: the old
// file goes first, so the one that appears is the answer (the program renames it into place whole).
// SIGUSR1 ends a program that has not installed the probe yet: nothing is sent before it has.
inline bool ProbeInstalled(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGUSR1 - 1)) & 1;
    return false;
}

inline std::optional<ProbeDump> ReadWidgetProbe(pid_t pid, const std::string& path,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ProbeInstalled(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::remove(path.c_str());
    if (kill(pid, SIGUSR1) != 0) return std::nullopt;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            ProbeDump dump(text.str());
            dump.SetRaw(text.str());
            return dump;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

}  // namespace morvale::test
