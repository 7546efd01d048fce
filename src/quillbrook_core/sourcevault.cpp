/*
 * Copies six required fields of a backend repository record into GithubRepository, failing at the
 * first missing key.
 */
#include "quillbrook_core/sourcevault.hpp"

namespace quillbrook_core {

// Initialization follows member declaration order, so a KeyError names the first absent key in
// that order.
GithubRepository::GithubRepository(const Record& sourcevault_info)
    : id(require(sourcevault_info, "id")),
      repository_owner(require(sourcevault_info, "repository_owner")),
      repository_name(require(sourcevault_info, "repository_name")),
      repository_full_name(require(sourcevault_info, "repository_full_name")),
      repository_ssh_url(require(sourcevault_info, "repository_ssh_url")),
      github_account_id(require(sourcevault_info, "github_account_id")) {}

}  // namespace quillbrook_core
