// Thread-local data of a library loaded at run time: each thread's block comes
// from the heap when the thread first touches it.
namespace {
thread_local char t_block[24];
} // namespace

extern "C" __attribute__((visibility("default"))) char* touchTlsBlock() {
    t_block[0] = 1;
    return t_block;
}
