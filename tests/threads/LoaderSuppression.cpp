// ThreadSanitizer and the system loader. dlopen and dlclose on different threads run under the
// loader's own lock, which ThreadSanitizer does not see: the loader's allocations (calloc in
// dlopen's version check, free in dlclose) then look like a race, in about one run in a dozen.
// The loader is not ours to fix, so what it calls is ignored; a race in a plug-in's own code,
// static constructors and destructors included, is still reported.
#if defined(__SANITIZE_THREAD__)

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:ld-linux-x86-64.so.2\n";
}

#endif
