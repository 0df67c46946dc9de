// Sanitizer settings for the web-face tests only. Qt WebEngine (Chromium) frees some objects through
// a base type of another size and keeps process-lifetime objects it never frees at exit; fontconfig
// caches likewise. None of that is ours. What our code allocates is still checked: those allocation
// stacks do not pass through these libraries. The address sanitizer reads these hooks at start; other
// builds never call them.

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n";
}
