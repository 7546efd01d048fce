/*
 * Runs blocking HTTP calls through libcurl. Each `request` builds a fresh easy handle and attaches
 * it to one process-wide share object, so cookies, DNS results and TLS sessions carry across calls
 * and sessions. The share object is a function-local static created by the first HttpSession,
 * together with libcurl's global init. Its lock callbacks give each kind of shared data its own
 * mutex.
 */
#include "quillbrook_core/platform/http/session.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/outside_json.hpp"

#include <boost/url/parse.hpp>
#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <strings.h>

namespace quillbrook_core {

namespace {

// The process's cookie store (with DNS and TLS-session caches), shared by every easy handle.
class SharedStore {
public:
    SharedStore() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (share_ == nullptr) throw Error("cannot create the HTTP cookie store");
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedStore::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedStore::unlock);
        // The lock callbacks get this pointer back, so the store must stay at one address; copying
        // is deleted and the single instance lives in a static.
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~SharedStore() { curl_share_cleanup(share_); }
    SharedStore(const SharedStore&) = delete;
    SharedStore& operator=(const SharedStore&) = delete;

    CURLSH* handle() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedStore*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedStore*>(self)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        // Any lock data value at or past CURL_LOCK_DATA_LAST falls back to mutex 0 instead of
        // indexing past the array.
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

SharedStore& shared_store() {
    static SharedStore store;
    return store;
}

// Loopback never goes through a proxy; other hosts keep the environment's proxy rules.
std::string no_proxy_list() {
    const char* env = std::getenv("NO_PROXY");
    // An empty NO_PROXY counts as unset, so the lower-case variable is read instead.
    if (env == nullptr || *env == '\0') env = std::getenv("no_proxy");
    std::string list = env != nullptr ? env : "";
    if (list == "*") return list;
    if (!list.empty()) list += ",";
    return list + "localhost,127.0.0.1,::1";
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    // Returning the full byte count tells libcurl the chunk was taken; any other value aborts the
    // transfer.
    return size * count;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool names_content_type(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers)
        if (strcasecmp(name.c_str(), "content-type") == 0) return true;
    return false;
}

}  // namespace

// Touching the store here runs the global init and share setup on construction, before any
// request.
HttpSession::HttpSession(std::chrono::seconds timeout) : timeout_(timeout) { shared_store(); }

HttpResponse HttpSession::request(std::string_view method, const std::string& url, const HttpHeaders& headers,
                                  const std::string& body) const {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw Error("cannot create an HTTP request");
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    for (const auto& [name, value] : headers) {
        // "Name:" with nothing after it tells curl to send no such header at all.
        std::string line = value.empty() ? name + ":" : name + ": " + value;
        curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
        if (grown == nullptr) throw Error("cannot build the HTTP headers");
        // Once the list is non-empty, curl_slist_append returns the same head, so releasing first
        // keeps reset from freeing the list it is given. If the append fails, the old list is
        // still owned and freed.
        header_list.release();
        header_list.reset(grown);
    }

    const std::string method_text(method);
    const std::string no_proxy = no_proxy_list();
    std::array<char, CURL_ERROR_SIZE> error_text{};
    HttpResponse response;

    curl_easy_setopt(h, CURLOPT_SHARE, shared_store().handle());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // turns the cookie engine on for this handle
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    // Keeps libcurl from using signals for its timeouts, which matters when requests run on
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    // The explicit size lets an empty POST body go out as zero bytes. libcurl does not copy
    // `body`, so it must live until perform returns, which the reference parameter ensures.
    if (method_text == "POST" || !body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    // With POSTFIELDS set libcurl sends POST, so any other verb only renames the method and keeps
    // the body.
    if (method_text != "GET" && method_text != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        // The message names only the URL and libcurl's reason, never the headers, so an
        // Authorization value stays out of errors.
        const char* reason = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(code);
        throw Error("cannot reach " + url + ": " + reason);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

HttpResponse HttpSession::post_json(const std::string& url, const Record& body, const HttpHeaders& headers) const {
    HttpHeaders all = headers;
    // The name check ignores case, so a caller's "content-type" entry is kept and no second one is
    // added.
    if (!names_content_type(all)) all.emplace_back("Content-Type", "application/json");
    return request("POST", url, all, body.dump());
}

Record read_json_reply(const HttpResponse& response, std::string_view call) {
    return parse_outside_json(response.body,
                              std::string(call) + " reply (HTTP status " + std::to_string(response.status) + ")");
}

HttpSession& http_session() {
    static HttpSession session;
    return session;
}

void check_service_url(std::string_view url, std::string_view what) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    const bool ok = parsed && (parsed->scheme() == "https" || parsed->scheme() == "http") && parsed->has_authority() &&
                    !parsed->host().empty();
    if (!ok) throw Error("Invalid " + std::string(what) + ": " + std::string(url));
}

}  // namespace quillbrook_core
