#pragma once

// Reduces HTML that visitors, pasted content or the service supply to an allow-list that Qt's rich-text
// engine shows without running or fetching anything: formatting tags, links to http/https/mailto and
// images from the service's own host. Elements hidden by their inline style are left out, because the
// rich-text engine cannot hide them; sizes are brought into a readable range and a text colour that
// cannot be read on its background is dropped, so that no message can hide its text or push the rest
// of the page out of view. No class or id survives: the page's own entries are styled by class. No
// widgets: the views call it at display time only, so the documents they keep stay byte-exact.
//
// Input and output are UTF-8. The output is well-formed (every tag it opens it closes), its nesting is
// bounded, and its size and the time it takes are linear in the input's, whatever the input holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvale::ui {

struct SanitizeOptions {
    // Images are kept only when their URL has this scheme, host and port ("http://host:port/...");
    // empty: no images at all.
    std::string imageOrigin;
    // The width of the view in pixels: no table, cell or rule is wider, no image or cell larger.
    int maxWidth = 640;
    // The colours (0xRRGGBB) of the text and the background where the markup is shown.
    uint32_t textColour = 0x000000;
    uint32_t backgroundColour = 0xFFFFFF;
};

std::string SanitizeHtml(std::string_view html, const SanitizeOptions& options = {});

// True when the HTML leaves nothing open: no element, comment, raw-text element or tag runs on past its
// end. Text appended to such HTML reads the same whether shown on its own or with what came before.
bool EndsAtTopLevel(std::string_view html);

// The contents of the <style> elements of a page head, in order, joined by line breaks.
std::string ExtractStyleSheet(std::string_view headHtml);

// Scheme, host (lower case) and port (explicit or the scheme's default) of an http or https URL; none
// for other schemes, user information ("user@host") or malformed authorities.
struct UrlOrigin {
    std::string scheme;
    std::string host;
    int port = 0;
    bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> ParseOrigin(std::string_view url);

// Links the views hand to the user's browser: http, https and mailto only (a mailto link without its
// "?" part), after dropping the whitespace browsers ignore in URLs. Returns the cleaned URL, or none.
std::optional<std::string> OpenableLink(std::string_view url);

}  // namespace morvale::ui
