// The Windows load and unload notification of a plug-in library: the frame has nothing to set
// up or tear down, so every notification reports success.
#ifdef _WIN32
extern "C" int __stdcall DllMain(void*, unsigned long, void*) {
    return 1;
}
#endif
