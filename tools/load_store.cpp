// quillbrook-load DOCUMENT DATABASE: loads a run record, its underlyings and tradable
// instruments from a JSON document ("-" reads standard input) into the backend store.
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/files.hpp"

namespace {

// The DATABASE text comes from the main program's settings table, so both programs describe the
// argument the same way.
std::string usage() {
    return "usage: quillbrook-load DOCUMENT DATABASE\n"
           "       quillbrook-load --help\n\n"
           "Loads a run record, its underlyings and its tradable instruments from a JSON document into\n"
           "the backend store, in one transaction: all of it or, on any fault, nothing.\n\n"
           "  DOCUMENT  the JSON document {\"strategyrun\", \"rootmarks\", \"instrumarks\"}; - reads standard input\n"
           "  DATABASE  " +
           std::string(quillbrook_core::ArgsManager::setting("database").description) +
           " (quillbrook's --database), created with mode 0600 when missing\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (quillbrook_core::ArgsManager::asks_for_help(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cout << usage();
        return 0;
    }
    // A wrong argument count prints usage and exits 2, keeping it apart from exit 1, which means
    // the load itself failed.
    if (argc != 3) {
        std::cerr << usage();
        return 2;
    }
    const std::string document_path = argv[1];
    const std::string database_path = argv[2];
    try {
        std::string text;
        if (document_path == "-") {
            // "-" reads standard input to end of file as the whole document.
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            text = quillbrook_core::read_text_file(document_path);
        }
        // Parsing, validation and storing all happen in load_document; the counts it returns feed
        // the summary line.
        auto loaded = quillbrook_core::Api::load_document(database_path, text);
        std::cout << "loaded run '" << loaded.run_key << "', " << loaded.rootmarks << " underlyings and "
                  << loaded.instrumarks << " tradable instruments into " << database_path << "\n";
        return 0;
    } catch (const std::exception& e) {
        // Only the exception message is printed, with the program prefix; the load-store test
        // expects that message to carry the fault's position but none of the document's text.
        std::cerr << "quillbrook-load: " << e.what() << "\n";
        return 1;
    }
}
