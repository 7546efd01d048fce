// Sign-in costs: a one-time code, a sign-in that finds the day's token file (the path every
// construction after the first of the day takes) and a full Fyers login chain against the
// local stand-in on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "latency.hpp"
#include "quillbrook_core/helpers/onetimecode.hpp"
#include "quillbrook_core/token_managers/northkeys.hpp"
#include "support/fyers_login_standin.hpp"
#include "support/temp_home.hpp"

using namespace quillbrook_core;
using quillbrook_test::FyersAccount;
using quillbrook_test::FyersLoginStandIn;

namespace {

FyersTokenManager::Credentials credentials_of(const FyersAccount& a) {
    return {.username = a.username, .totp_key = a.totp_key, .pin = a.pin, .client_id = a.client_id,
            .secret_key = a.secret_key, .redirect_url = a.redirect_url};
}

void BM_onetimecode(benchmark::State& state) {
    measure(state, [] { return onetimecode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"); });
}
BENCHMARK(BM_onetimecode);

void BM_fyers_sign_in_from_the_days_file(benchmark::State& state) {
    quillbrook_test::TempHome home;
    FyersAccount account;
    quillbrook_test::write_text(home.token_file("northkeys", account.username), "cached-token");
    // Public hosts, never reached.
    measure(state, [&] { return FyersTokenManager(credentials_of(account)).http_client; });
}
BENCHMARK(BM_fyers_sign_in_from_the_days_file);

void BM_fyers_login_chain_on_loopback(benchmark::State& state) {
    quillbrook_test::TempHome home;
    FyersAccount account;
    FyersLoginStandIn broker(account);
    const auto file = home.token_file("northkeys", account.username);
    measure(state, [&] {
        std::filesystem::remove(file);
        return FyersTokenManager(credentials_of(account), broker.hosts()).http_client;
    });
}
BENCHMARK(BM_fyers_login_chain_on_loopback);

}  // namespace

BENCHMARK_MAIN();
