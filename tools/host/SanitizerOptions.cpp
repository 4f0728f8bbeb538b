// Two thread-sanitiser checks cannot work in this host, so its build turns them off for itself;
// the test programs keep them. The framework's message-manager lock, when taken on the message
// thread (as its VST3 hosting and the plug-in's VST3 wrapper both do, many times), returns without
// releasing its inner lock: each such lock object is then reported as destroyed while held, and
// the deadlock detector's table of held locks overflows and stops the run.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options()
{
    return "detect_deadlocks=0:report_destroy_locked=0";
}
#endif
#endif
