// Race-checker builds only: Qt is not built with the checker, so the hand-over of a queued call
// inside postToMain (the closure Qt allocates on the posting thread and runs on the main thread)
// looks unsynchronised to it. Only accesses made inside postToMain itself are ignored.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions()
{
    return "race:postToMain\n";
}
#endif
