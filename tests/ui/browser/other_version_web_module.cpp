// A web face module of another version, as an older installation would leave behind: it must be
// refused before its factory is called.
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) const char* morvale_web_face_version() { return "0.9.0.0"; }

extern "C" __attribute__((visibility("default"))) void* morvale_make_web_face_v1(void*, void*, const void*) {
    std::abort();
}
