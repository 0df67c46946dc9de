#pragma once

// A workbench signed in through the start-up sequence against the stand-in service, chatting with one
// visitor: the starting point of the scenarios that go on from an open chat.

#include <QTextBrowser>
#include <QTimer>
#include <memory>
#include <regex>

#include "app/load_form.h"
#include "app/login_form.h"
#include "app_fixture.h"
#include "session/model.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui::test {

using morvale::test::WaitUntil;

using morvale::test::Field;

class ChattingWorkbench : public morvale::test::AppFixture {
  protected:
    // Signs in automatically through the start-up sequence and accepts one visitor's chat request.
    void StartChatting() {
        RememberDemoSignIn();
        load = std::make_unique<TLoadForm>();
        QTimer::singleShot(30000, load.get(), [this] {
            if (load->loginForm() && load->loginForm()->isVisible()) load->loginForm()->close();
        });
        ASSERT_TRUE(load->RunStartup());
        workbench = load->mainForm();
        ASSERT_NE(workbench, nullptr);

        vid = Field(sim.Control("visitor/arrive", R"({"site":"demo","ip":"10.1.2.3"})"), "vid");
        ASSERT_FALSE(vid.empty());
        ASSERT_NE(sim.Control("visitor/call", R"({"vid":")" + vid + R"(","question":"hello"})"), "");
        Visitor* v = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            v = FindVisitor(Session().visitors(), vid);
            return v != nullptr && v->state == vsCalling;
        }));
        workbench->visitorList()->FocusVisitor(v);
        workbench->AcceptFocused();
        ASSERT_TRUE(WaitUntil([&] {
            v = FindVisitor(Session().visitors(), vid);
            return v != nullptr && v->state == vsChatMine && workbench->currentVisitor() == v;
        }));
    }

    Client& Session() { return load->client(); }
    QString Transcript() { return workbench->chatPane()->chatView()->documentView()->toPlainText(); }
    bool VisitorSays(const std::string& text, int timeoutMs = 10000) {
        if (sim.Control("visitor/send", R"({"vid":")" + vid + R"(","msg":")" + text + R"("})").empty()) return false;
        return WaitUntil([&] { return Transcript().contains(QString::fromStdString(text)); }, timeoutMs);
    }

    std::unique_ptr<TLoadForm> load;
    TCustomerForm* workbench = nullptr;
    std::string vid;
};

}  // namespace morvale::ui::test
