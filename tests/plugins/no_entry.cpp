// A shared object that exports no "Strategy".
extern "C" __attribute__((visibility("default"))) int strategy_version() {
    return 1;
}
