// Unicorn keeps a few small translation-cache blocks until the process ends;
// they are not ours to free, so the leak checker is told to ignore them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libunicorn.so\n";
}
