# quillbrook: build, test and benchmark entry points.
JOBS    ?= $(shell nproc)
BUILD   ?= build/release
ASAN    ?= build/asan
TSAN    ?= build/tsan
export TZ ?= Asia/Kolkata

DEB_PACKAGES = libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev nlohmann-json3-dev \
  libspdlog-dev libhowardhinnant-date-dev libdate-tz3 liboath-dev libsqlite3-dev \
  libssl-dev libgit2-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev pkg-config \
  cmake g++ make git ca-certificates tzdata

.PHONY: deps build test test-release test-asan test-tsan bench demo clean

# Installs the Debian packages once; a no-op when they are all present.
deps:
	@missing=$$(for p in $(DEB_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	else echo "dependencies present"; fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON -DQB_BENCH=OFF
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)

test-tsan:
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DQB_TSAN=ON -DQB_BENCH=OFF
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && ctest --output-on-failure -j $(JOBS)

# The release suite, then the same suite under AddressSanitizer and UBSan.
test: test-release test-asan

bench: build
	@for b in $(BUILD)/bench/qb_*_bench; do echo "== $$b"; $$b --benchmark_min_time=0.2 || exit 1; done

# The paper-trading demo of the sample strategy, or of the strategy folder STRATEGY_DIR (about
# three minutes, at any hour). Builds only what the demo runs: the engine, the tools and the
# sample strategy, not the test suite.
STRATEGY_DIR ?=
DEMO_TARGETS = quillbrook quillbrook-load quillbrook-report quillbrook-demo-document quillbrook-standins \
  sample_strategy

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	sh tools/demo.sh $(BUILD) build/demo "$(STRATEGY_DIR)"

clean:
	rm -rf build
