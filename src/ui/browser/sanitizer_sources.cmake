# The HTML sanitiser's sources. It needs only core and Qt Core, so the fuzz and benchmark builds
# compile it alone, without the views; they and the views include this list.
set(MORVALE_SANITIZER_SOURCES html_sanitizer.cpp sanitizer_links.cpp sanitizer_style.cpp sanitizer_text.cpp
    sanitizer_tokens.cpp)
list(TRANSFORM MORVALE_SANITIZER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
