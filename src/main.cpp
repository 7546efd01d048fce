#include "quillbrook_core/common/process_args.hpp"
#include "quillbrook_core/start.hpp"

int main(int argc, char** argv) {
    quillbrook_core::set_process_arguments(argc, argv);
    return quillbrook_core::start() ? 0 : 1;
}
