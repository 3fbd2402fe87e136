// A model file cut short makes the speech library give up its load without freeing the tensor context
// and buffers it had allocated; that is the library's leak, not ours. A whisper context we fail to free
// is still reported: its allocation is the library's own, not the tensor library's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ggml_init\n"
           "leak:ggml_aligned_malloc\n"
           "leak:ggml_backend_buffer_init\n";
}
