#pragma once
// A source repository on GitHub, as the backend describes it.
#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class GithubRepository {
public:
    // KeyError names the first missing key, in field order; further keys are not kept.
    explicit GithubRepository(const Record& sourcevault_info);

    Record id;
    Record repository_owner;
    Record repository_name;
    Record repository_full_name;
    Record repository_ssh_url;
    Record github_account_id;
};

}  // namespace quillbrook_core
