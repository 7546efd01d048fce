#pragma once
// Base of the broker sign-in objects: one access token per account and local calendar day, kept in
// <home>/quillbrook/<broker folder>/data/<account id>/<YYYY-MM-DD> (owner-only), beside an unused
// <home>/quillbrook/<broker folder>/logs/<account id> folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook_core {

class BaseTokenManager {
public:
    BaseTokenManager() = default;
    virtual ~BaseTokenManager();
    BaseTokenManager(const BaseTokenManager&) = delete;
    BaseTokenManager& operator=(const BaseTokenManager&) = delete;

    // A fresh access token from a full login; each broker supplies it.
    virtual std::string get_token();
    // Adopts a token (builds the broker clients from it or stores it); each broker supplies it.
    virtual void set_token(const std::string& token);

    // Fixes and creates the account's folders and fixes today's token file (the date is taken now, once).
    void set_access_token_file_name(std::string_view path_name, std::string_view unique_id);

    // Adopts today's token: the file's content when the file exists, else a fresh login written to the file.
    void initialize();

    std::optional<std::filesystem::path> file_name;
    std::optional<std::filesystem::path> logs_path;
    std::optional<std::filesystem::path> data_path;

private:
    std::string setup();
    std::string read_file() const;
    void write_file(const std::string& token) const;
};

}  // namespace quillbrook_core
