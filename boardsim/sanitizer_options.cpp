// Unicorn keeps a few small translation-cache blocks until the process ends,
// and so does D-Bus (opened by SDL for the window); they are not ours to
// free, so the leak checker is told to ignore them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libunicorn.so\nleak:libdbus-1.so\n";
}
