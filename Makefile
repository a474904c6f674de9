# Set-up, build, tests and the demo, for a fresh Debian machine.
#   make test   installs what is missing, builds, runs every test: in the
#               normal build, in the sanitizer build, and each fuzz target
#               for a short while on its corpus
#   make demo   installs what is missing, builds, runs the tool against the
#               bundled test server on loopback and prints the JSON
#   make fuzz   builds the fuzz targets and runs each for FUZZ_SECONDS

BUILD ?= build
# The tool and the tests built with AddressSanitizer and UBSan (GCC).
ASAN_BUILD ?= build-asan
# The libFuzzer targets, built by clang with ASan and UBSan.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
# How long CI runs each fuzz target on its corpus.
FUZZ_CI_SECONDS ?= 10
# System packages the build, the tests and the test server's peers need.
PACKAGES := g++ cmake ninja-build make libssl-dev openssl libgtest-dev libgmock-dev \
            libbenchmark-dev time python3 python3-cryptography freetds-bin python3-tds \
            clang-14 libclang-rt-14-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# Node's tedious, a third independent peer for check_peers (and the
# benchmarks), installed into the build tree, never globally.
TEDIOUS_VERSION := 18.6.2

.PHONY: all deps build build-asan build-fuzz test test-build test-asan fuzz fuzz-ci demo bench clean node-peers
all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTDSJSON_SANITIZE=ON -DTDSJSON_BENCH=OFF
	cmake --build $(ASAN_BUILD)

build-fuzz: deps
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD)

node-peers: deps
	npm install --no-audit --no-fund --prefix $(BUILD)/node tedious@$(TEDIOUS_VERSION)

test: test-build test-asan fuzz-ci

test-build: build node-peers
	cd $(BUILD) && ctest --output-on-failure --timeout 600

# The unit tests and the end-to-end suite once more under the sanitizers; the
# test server's own checks and its peer comparison do not involve the tool.
test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure --timeout 900 -E '^(check_peers|testserver_selftest)$$'

# Every fuzz target: a crash, a leak, a timeout or a failed check stops it
# with a non-zero status and leaves the input that caused it in $(FUZZ_BUILD).
fuzz: build-fuzz
	@tests/fuzz/run_all $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-ci: build-fuzz
	@tests/fuzz/run_all $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

demo: build
	@./testserver/run_demo ./$(BUILD)/cmd/tdsjson

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
