// Files and pictures into a chat, and the workbench on a dark desktop, end to end: the real morvale
// program on a private X display against the real service. A file manager's drop (XDND from a client
// of its own) and a screenshot tool's picture on the clipboard reach the visitor as uploads; under a
// dark palette the window is dark, its documents stay black on white and the list's rows keep their
// contrast, measured on the screen's pixels.

#include <httplib.h>

#include <cmath>
#include <map>

#include "core/text_utils.h"
#include "journey_fixture.h"

namespace morvale::test {
namespace {

// An 8x6 PNG of one colour (0x2080C0), as a screenshot tool offers it.
const std::string kPicture(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00\x06\x08\x02"
    "\x00\x00\x00\x71\x67\x48\xAC\x00\x00\x00\x11\x49\x44\x41\x54\x78\x9C\x63\x50\x68\x38\x80\x15\x31\x0C\xA4"
    "\x04\x00\x39\xB3\x42\x01\xD3\xF0\x13\xA7\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    74);

// The pixels of a part of a screenshot, read through ImageMagick.
struct Pixels {
    std::vector<std::uint32_t> rgb;

    static Pixels Read(const std::string& shot, const ProbeRect& r) {
        Pixels p;
        const std::string text = ReadCommand("convert '" + shot + "' -crop " + std::to_string(r.w) + "x" +
                                             std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y) +
                                             " -depth 8 txt:-");
        const std::regex hex("#([0-9A-Fa-f]{6})");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), hex); it != std::sregex_iterator(); ++it)
            p.rgb.push_back(static_cast<std::uint32_t>(std::stoul((*it)[1], nullptr, 16)));
        return p;
    }
    static std::string ReadCommand(const std::string& command) {
        std::string out;
        if (FILE* f = popen(command.c_str(), "r")) {
            char buf[65536];
            for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
            pclose(f);
        }
        return out;
    }
    // The commonest colour: the background of a text area.
    std::uint32_t Background() const {
        std::map<std::uint32_t, int> count;
        for (auto c : rgb) ++count[c];
        std::uint32_t best = 0;
        int most = -1;
        for (const auto& [c, n] : count)
            if (n > most) best = c, most = n;
        return best;
    }
    // The highest contrast of any pixel against `bg`: the text drawn on it.
    double TextContrast(std::uint32_t bg) const {
        double best = 1;
        for (auto c : rgb) best = std::max(best, Contrast(c, bg));
        return best;
    }

    static double Luminance(std::uint32_t c) {
        const auto ch = [](std::uint32_t v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch((c >> 16) & 0xFF) + 0.7152 * ch((c >> 8) & 0xFF) + 0.0722 * ch(c & 0xFF);
    }
    static double Contrast(std::uint32_t a, std::uint32_t b) {
        const double la = Luminance(a), lb = Luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }
};

std::vector<std::string> FileNames(const std::string& inbox) {
    std::vector<std::string> names;
    const std::regex file(R"re("name":"([^"]*)")re");
    for (auto it = std::sregex_iterator(inbox.begin(), inbox.end(), file); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// On a desktop in English (C.UTF-8) and on UTC, eight hours behind the service's China time: the file
// dialog is Chinese like the rest, and a pasted picture is named on the transcript's clock.
TEST_F(Journey, ADroppedFileAndAPastedScreenshotReachTheVisitor) {
    Workbench& w =
        NewWorkbench("admin", {}, {{"LANG", "C.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"TZ", "UTC"}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    const std::string ip = "10.7.0.1";
    const std::string vid = ArriveAndCall(ip);
    ASSERT_FALSE(vid.empty());
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid, ip));

    // A file dragged from a file manager onto the message input.
    const std::string file = w.home + "/offer sheet.txt";
    std::ofstream(file) << "price list";
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeWidget* input = Named(w, "inputEditor");
        return input && input->visible();
    }));
    const ProbeRect input = Named(w, "inputEditor")->geo();
    Activate(w);
    ASSERT_TRUE(DropFilesOn(Display(), std::stoul(w.window), input.centerX(), input.centerY(), {file}))
        << "the workbench did not take the drop";
    std::string inbox;
    ASSERT_TRUE(Until([&] {
        inbox = Inbox(vid);
        return FileNames(inbox).size() == 1;
    })) << inbox;
    EXPECT_EQ(FileNames(inbox)[0], "offer sheet.txt");
    // The transcript names the file, not the folder it came from on this desktop.
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return Transcript(w).find(U(u8"发送文件 “offer sheet.txt”")) != std::string::npos;
    })) << Transcript(w);
    EXPECT_EQ(Transcript(w).find(w.home), std::string::npos) << Transcript(w);

    // "文件" opens the file dialog: in its detail view the file's size, type and date are Chinese too.
    ASSERT_TRUE(ClickNamed(w, "btnSendFile"));
    const auto dialogShown = [&](const ProbeDump& d) {
        const ProbeWidget* name = d.ByName("fileNameEdit");
        return name && name->visible();
    };
    ASSERT_TRUE(UntilShown(w, dialogShown)) << "no file dialog";
    ASSERT_TRUE(Until([&] {
        if (!UntilShown(w, dialogShown)) return false;
        Click(Named(w, "fileNameEdit")->geo());
        Run("xdotool key ctrl+a type --delay 20 '" + w.home + "/'");
        Run("xdotool key Return");
        return UntilShown(w, [&](const ProbeDump& d) {
            const ProbeWidget* folder = d.ByName("lookInCombo");
            return folder && folder->text() == w.home;
        }, seconds(3));
    })) << "the dialog did not go to " << w.home;
    ASSERT_TRUE(ClickNamed(w, "detailModeButton"));
    std::string rows;
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump& d) {
        const ProbeWidget* files = d.ByName("treeView");
        if (files == nullptr || !files->visible() || files->FindRow({"offer sheet.txt"}) < 0) return false;
        rows.clear();
        for (int i = 0; i < files->rowCount(); ++i) rows += files->row(i) + "\n";
        return files->row(files->FindRow({"offer sheet.txt"})).find(U(u8"字节")) != std::string::npos &&
               files->FindRow({U(u8"文件夹")}) >= 0;  // the settings' folders
    })) << rows;
    for (const char* english : {"bytes", "Folder", " File", "Jan", "Dec", " AM", " PM"})
        EXPECT_EQ(rows.find(english), std::string::npos) << english << " in\n" << rows;
    Run("xdotool key Escape");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump& d) { return !dialogShown(d); }));

    // A screenshot on the clipboard, pasted into the input with Ctrl+V: asked once, sent on Enter.
    XClipboardOwner clipboard(Display(), kPicture, "image/png");
    ASSERT_TRUE(clipboard.owning());
    std::string question;
    ASSERT_TRUE(Until([&] {
        Activate(w);
        Click(input);
        Run("xdotool key ctrl+v");
        return Until(
            [&] {
                question = FirstLine(Run("xdotool search --all --onlyvisible --pid " + std::to_string(w.pid()) +
                                         " --name '" + U(u8"^发送图片$") + "'"));
                return !question.empty();
            },
            seconds(5));
    })) << "no question for the pasted picture";
    // The box says what the picture is and whom it goes to.
    const auto boxSays = [&](const std::string& text) {
        return UntilShown(w, [&](const ProbeDump&) {
            const ProbeWidget* box = ShownWindow(w, U(u8"发送图片"));
            if (box == nullptr) return false;
            for (const auto* inner : w.last.Inside(*box))
                if (inner->text().find(text) != std::string::npos) return true;
            return false;
        });
    };
    EXPECT_TRUE(boxSays(U(u8"8×6 像素"))) << "the question does not give the picture's size";
    EXPECT_TRUE(boxSays(U(u8"访客[") + ip + "]")) << "the question does not name the visitor";
    Run("xdotool windowactivate --sync " + question + " key Return");
    ASSERT_TRUE(Until([&] {
        inbox = Inbox(vid);
        return FileNames(inbox).size() == 2;
    })) << inbox;
    EXPECT_TRUE(std::regex_match(FileNames(inbox)[1], std::regex(U(u8"截图-\\d{8}-\\d{6}\\.png")))) << FileNames(inbox)[1];
    // Named on the service's clock (China time), to the minute, not on the desktop's UTC.
    const std::string named = FileNames(inbox)[1].substr(U(u8"截图-").size(), 13);
    const DateTime now = ServiceNow();
    EXPECT_TRUE(named == FormatDateTime("yyyymmdd-hhnn", now) ||
                named == FormatDateTime("yyyymmdd-hhnn", now - 1.0 / 1440))
        << FileNames(inbox)[1] << " at " << FormatDateTime("yyyymmdd-hhnn", now) << " service time";
    std::smatch url;
    const std::regex last(R"re(.*"url":"(/files/[^"]*\.png)")re");
    ASSERT_TRUE(std::regex_search(inbox, url, last)) << inbox;
    // Fetched with the operator's sign-in: the link alone opens nothing.
    httplib::Client http("127.0.0.1", sim->port);
    std::smatch session;
    const std::string state = State();
    ASSERT_TRUE(
        std::regex_search(state, session, std::regex(R"re("id":"([^"]+)","site":"[^"]*","login":"admin")re")))
        << state;
    EXPECT_EQ(http.Get(url[1].str().c_str())->status, 403);
    const auto stored =
        http.Get(url[1].str().c_str(), httplib::Headers{{"Cookie", "PHPSESSID=" + session[1].str()}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << "not a PNG file";
    // Nothing but the file went to the visitor: the input is empty again.
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeWidget* t = TextOf(w, "inputEditor");
        return t && t->text().empty();
    }));

    // A second chat comes on screen while the question about a picture for the first is open (the
    // hot key Alt+F2 opens the chat with an unread message): the picture and its line go to the
    // first chat, the transcript on screen stays the second's.
    const std::string ip2 = "10.7.0.2";
    const std::string vid2 = ArriveAndCall(ip2);
    ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, vid2, ip2));
    ASSERT_TRUE(Until([&] { return ClickRow(w, {ip}, 1); }, seconds(20)));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Transcript(w).find(U(u8"截图-")) != std::string::npos; }))
        << "the first chat is not on screen: " << Transcript(w);
    ASSERT_NE(Control("visitor/send", R"({"vid":")" + vid2 + R"(","msg":"second-visitor-here"})"), "");
    // Unread in the strip of my chats.
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        const ProbeWidget* strip = Named(w, "chatStrip");
        if (strip == nullptr) return false;
        for (const std::string& row : strip->rows())
            if (row.find(ip2) != std::string::npos && row.find("(1)") != std::string::npos) return true;
        return false;
    }));
    ASSERT_TRUE(Until([&] {
        Activate(w);
        Click(input);
        Run("xdotool key ctrl+v");
        return Until(
            [&] {
                question = FirstLine(Run("xdotool search --all --onlyvisible --pid " + std::to_string(w.pid()) +
                                         " --name '" + U(u8"^发送图片$") + "'"));
                return !question.empty();
            },
            seconds(5));
    })) << "no question for the second picture";
    EXPECT_TRUE(boxSays(U(u8"访客[") + ip + "]")) << "the question does not name the first visitor";
    Run("xdotool key alt+F2");
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return Transcript(w).find("second-visitor-here") != std::string::npos;
    })) << "the second chat did not come on screen: " << Transcript(w);
    Run("xdotool windowactivate --sync " + question + " key Return");
    ASSERT_TRUE(Until([&] {
        inbox = Inbox(vid);
        return FileNames(inbox).size() == 3;
    })) << inbox;
    EXPECT_TRUE(FileNames(Inbox(vid2)).empty()) << Inbox(vid2);
    ASSERT_TRUE(Probe(w));
    EXPECT_NE(Transcript(w).find("second-visitor-here"), std::string::npos);
    EXPECT_EQ(Transcript(w).find(U(u8"截图-")), std::string::npos) << "the picture's line went to the chat on screen";
    // Back in the first chat: its transcript has both pictures' lines, named by file.
    ASSERT_TRUE(Until([&] { return ClickRow(w, {ip}, 1); }, seconds(20)));
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) {
        return Count(Transcript(w), U(u8"发送文件 “截图-")) == 2;
    })) << Transcript(w);
}

// Two ways to a dark desktop: the program's own dark palette, and a GTK desktop's dark theme followed
// through Qt's GTK platform theme.
TEST_F(Journey, OnADarkDesktopTheDocumentsStayWhiteAndTheListReads) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
    } ways[] = {
        {"dark_palette", {{"MORVALE_PALETTE", "dark"}}},
        {"gtk_dark_theme", {{"QT_QPA_PLATFORMTHEME", "gtk3"}, {"GTK_THEME", "Adwaita:dark"}}},
    };
    int n = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The previous way's program ends, and its folder goes with it.
        for (auto& earlier : ops) {
            const std::string home = earlier->home;
            earlier.reset();
            std::system(("rm -rf '" + home + "'").c_str());
        }
        ops.clear();
        Workbench& w = NewWorkbench(std::string("admin"), {}, way.env);
        ASSERT_NO_FATAL_FAILURE(Start(w));
        const std::string net = "10.8." + std::to_string(++n) + ".";
        const std::string mine = ArriveAndCall(net + "1");
        ASSERT_NO_FATAL_FAILURE(AcceptByDoubleClick(w, mine, net + "1"));
        Control("visitor/send", R"({"vid":")" + mine + U(u8R"(","msg":"请问有货吗？"})"));
        ArriveAndCall(net + "2");
        Arrive(net + "3");
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) {
            return Transcript(w).find(U(u8"请问有货吗")) != std::string::npos &&
                   ListRow(w, {U(u8"呼叫"), net + "2"}) >= 0 && ListRow(w, {U(u8"浏览"), net + "3"}) >= 0;
        })) << Transcript(w);
        // The pointer away from the list: no hover colour on a row.
        Run("xdotool mousemove 1590 990");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last repaint after the probe
        ASSERT_TRUE(Probe(w));

        mkdir(MORVALE_ARTIFACTS, 0755);
        const std::string shot = std::string(MORVALE_ARTIFACTS) + "/" + way.name + "_workbench.png";
        Run("import -window root '" + shot + "'");

        // The window itself is dark: the list's empty part below its rows.
        const ProbeWidget* list = Named(w, "vstVisitor");
        ASSERT_NE(list, nullptr);
        const ProbeRect listArea = list->geo();
        const ProbeRect lastRow = list->rowGeo(list->rowCount() - 1);
        ASSERT_LT(lastRow.bottom() + 20, listArea.bottom()) << "no empty part of the list to look at";
        const Pixels empty = Pixels::Read(shot, {listArea.x + 10, lastRow.bottom() + 5, 40, 10});
        EXPECT_LT(Pixels::Luminance(empty.Background()), 0.1) << std::hex << empty.Background();

        // The transcript is a white page with dark text.
        const ProbeWidget* transcript = TextOf(w, "chatView");
        ASSERT_NE(transcript, nullptr);
        const Pixels page = Pixels::Read(shot, transcript->geo());
        EXPECT_GT(Pixels::Luminance(page.Background()), 0.9) << std::hex << page.Background();
        EXPECT_GE(page.TextContrast(page.Background()), 7.0);

        // Every row's text keeps a contrast of 3:1 on its own background: the chat (selected), the
        // request (red), the browsing visitor (the palette's text).
        for (const std::string& ip : {net + "1", net + "2", net + "3"}) {
            const int row = ListRow(w, {ip});
            ASSERT_GE(row, 0) << ip;
            const ProbeRect r = list->rowGeo(row);
            // The state and address columns: text, no icons.
            const Pixels cells = Pixels::Read(shot, {r.x + 24, r.y + 1, 150, r.h - 2});
            const std::uint32_t bg = cells.Background();
            EXPECT_LT(Pixels::Luminance(bg), 0.2) << ip << " row background " << std::hex << bg;
            EXPECT_GE(cells.TextContrast(bg), 3.0) << ip;
        }
    }
}

}  // namespace
}  // namespace morvale::test
