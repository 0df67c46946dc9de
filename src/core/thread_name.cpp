/*
 * Cuts the name to its first 15 bytes, because pthread_setname_np refuses longer names.
 */
#include "core/thread_name.h"

#include <pthread.h>

#include <string>

namespace morvale {

void NameThisThread(std::string_view name) {
    const std::string shortened(name.substr(0, 15));
    pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace morvale
