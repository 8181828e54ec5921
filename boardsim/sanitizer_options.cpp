// Unicorn keeps a few small translation-cache blocks until the process ends,
// and so does D-Bus (opened by SDL for the window); they are not ours to
// free, so the leak checker is told to ignore them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libunicorn.so\nleak:libdbus-1.so\n";
}

// A run that the watchdog or a signal stops leaves one more of Unicorn's
// blocks; the list of suppressions used would follow the run's last line.
extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}
