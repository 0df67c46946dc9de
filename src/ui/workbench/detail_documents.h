#pragma once

// The documents and addresses of the visitor-detail panel, as plain functions of a visitor. The
// documents are GBK bytes, compared byte for byte; every value that comes from the visitor's browser
// (addresses, titles, names, search words) is escaped for where it stands, so page text can never
// become markup.

#include <string>

namespace morvale {
struct Visitor;
}

namespace morvale::ui {

// The shared head of the built documents: document type, style sheet, "<body>".
const std::string& DetailDocumentHead();

// "信息": the visitor's facts (address, area, state, search source, name, chat question, operator,
// current page).
std::string InfoDocument(const Visitor& visitor);

// "轨迹": the pages the visitor viewed, newest first.
std::string PagesDocument(const Visitor& visitor);

// "记录": the service page of the visitor's earlier chats; empty when the visitor has no guest id.
std::string HistoryUrl(const std::string& serverUrl, const std::string& sessionId, const Visitor& visitor);

// "页面": the visitor's current page with "kf=0" added to its query; empty unless it is an http or
// https address (a page address reported by a browser may name any scheme).
std::string CurrentPageUrl(const Visitor& visitor);

}  // namespace morvale::ui
