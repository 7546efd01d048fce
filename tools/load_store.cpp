// quillbrook-load DOCUMENT DATABASE: loads a run record, its underlyings and tradable
// instruments from a JSON document ("-" reads standard input) into the backend store.
#include <iostream>
#include <iterator>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/files.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quillbrook-load DOCUMENT DATABASE   (DOCUMENT '-' reads standard input)\n";
        return 2;
    }
    const std::string document_path = argv[1];
    const std::string database_path = argv[2];
    try {
        std::string text;
        if (document_path == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        } else {
            text = quillbrook_core::read_text_file(document_path);
        }
        auto loaded = quillbrook_core::Api::load_document(database_path, text);
        std::cout << "loaded run '" << loaded.run_key << "', " << loaded.rootmarks << " underlyings and "
                  << loaded.instrumarks << " tradable instruments into " << database_path << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quillbrook-load: " << e.what() << "\n";
        return 1;
    }
}
