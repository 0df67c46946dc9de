#pragma once

// What the browser runs of the chat widget, UTF-8: the loader a site's pages include, and the chat
// page it opens in an iframe from the service's own origin, with its script and style.

#include <cstddef>
#include <string>

namespace morvale::service {

// The loader of one site: adds the chat button and the (hidden) chat frame from base.
std::string WidgetLoaderJs(const std::string& base, const std::string& site);
// The chat page of a site; maxUpload is what the page lets a visitor pick (bytes), maxText and
// maxLeftText how many characters a chat line and a left message may have.
std::string WidgetChatHtml(const std::string& site, std::size_t maxUpload, std::size_t maxText,
                           std::size_t maxLeftText);
std::string WidgetChatJs();
std::string WidgetChatCss();

}  // namespace morvale::service
