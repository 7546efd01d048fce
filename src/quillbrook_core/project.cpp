#include "quillbrook_core/project.hpp"

namespace quillbrook_core {

Project::Project(const Record& project_info)
    : broker(require(project_info, "broker")), feedvendor(require(project_info, "feedvendor")) {}

Task<void> Project::clone_repository(Api&) {
    throw NotImplementedError();
    co_return;
}

}  // namespace quillbrook_core
