// What MLT's avformat producer and FFmpeg keep for the life of the process, and what MLT's
// repository set-up never gives back, is theirs, not a leak of the filter: the sanitizer's leak
// report leaves out allocations made inside them. The filter's own allocations are reached
// through libmlt-7's frame calls and our code, and stay checked.
extern "C" const char* sonotrace_more_leak_suppressions() {
  return "leak:libmltavformat.so\nleak:libmltcore.so\nleak:libavutil.so\nleak:libavformat.so\n"
         "leak:libavcodec.so\nleak:mlt_repository_init\n";
}

// Debian's MLT has no frame pointers: only the slow unwinder sees through it to where an
// allocation came from, which the report above needs.
extern "C" const char* __asan_default_options() {
  return "fast_unwind_on_malloc=0";
}
