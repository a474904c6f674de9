# Set-up, build, tests, the demo, installing and packaging, for a fresh
# Debian machine.
#   make test      installs what is missing, builds everything, runs every test:
#                  in the normal build, in the sanitizer build, and each fuzz
#                  target for a short while on its corpus
#   make demo      installs only what the tool and the test server need, builds
#                  only the tool, runs it against the bundled test server on
#                  loopback and prints the JSON
#   make install   builds the tool and installs it under PREFIX (/usr/local)
#   make package   builds the Debian source and binary packages in
#                  build/package with dpkg-buildpackage (debian/), and checks
#                  them with lintian (any error or warning fails), blhc and
#                  the program's ELF headers; MAINTAINER='Name <address>'
#                  names whoever builds it for others
#   make package-check
#                  the source package built, checked, installed, tested with
#                  autopkgtest, purged and built again for reproducibility in
#                  freshly bootstrapped Debian 12 and 13 roots (not part of
#                  test)
#   make fuzz      builds the fuzz targets and runs each for FUZZ_SECONDS
#   make fuzz-coverage  replays the fuzz corpora with coverage and prints line
#                  coverage per file of sqlserver/, output/, render/ and cmd/
#   make bench     times the tool against the other TDS clients (bench/README.md)

BUILD ?= build
PREFIX ?= /usr/local
# The tool and the tests built with AddressSanitizer and UBSan (GCC).
ASAN_BUILD ?= build-asan
# The libFuzzer targets, built by clang with ASan and UBSan.
FUZZ_BUILD ?= build-fuzz
# The same targets built for source-based coverage instead of the sanitizers.
FUZZ_COVERAGE_BUILD ?= build-fuzz-coverage
FUZZ_SECONDS ?= 600
# How long CI runs each fuzz target on its corpus.
FUZZ_CI_SECONDS ?= 10

# System packages, by what needs them.
BUILD_PACKAGES := g++ cmake ninja-build make libssl-dev libdragonbox-dev
# The test server (its TLS certificate is made with the openssl command).
DEMO_PACKAGES := python3 python3-cryptography openssl
# Unit tests, benchmarks (valgrind counts their instructions), the independent
# TDS peers, the manual page check, the fuzz targets (clang with libFuzzer and
# the sanitizer runtimes, llvm for their coverage report), Wireshark's TDS
# dissector for the wire check, ps for what the process list shows.
TEST_PACKAGES := libgtest-dev libgmock-dev libbenchmark-dev time freetds-bin python3-tds \
                 groff-base man-db mandoc clang-14 libclang-rt-14-dev llvm-14 tshark valgrind procps
# dpkg-buildpackage (dpkg-dev) builds the packages through debhelper from the
# upstream tarball git lists and xz packs, and needs build-essential; lintian,
# blhc and readelf (binutils) check them. The test checks debian/changelog's
# version with dpkg-parsechangelog.
PACKAGE_PACKAGES := dpkg-dev build-essential debhelper git xz-utils lintian blhc binutils
# make package-check bootstraps Debian roots; diffoscope shows how two builds
# differ when they do.
PACKAGE_CHECK_PACKAGES := debootstrap diffoscope-minimal
PACKAGES := $(BUILD_PACKAGES) $(DEMO_PACKAGES) $(TEST_PACKAGES) $(PACKAGE_PACKAGES)
# Debian releases make package-check installs the package into.
PACKAGE_CHECK_SUITES ?= bookworm trixie

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# Node's tedious, a third independent peer for check_peers (and the
# benchmarks), installed into the build tree, never globally. npm counts as
# present when it is on the PATH, however it was installed.
TEDIOUS_VERSION := 18.6.2
NODE_CHECK := command -v npm >/dev/null 2>&1 || missing="$$missing nodejs npm";

CONFIGURE := cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# A build directory made for the tool alone leaves the tests out, since their
# libraries may not be installed; one that exists keeps its own choice.
TOOL_ONLY := $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DTDSJSON_TESTS=OFF -DTDSJSON_BENCH=OFF)

.PHONY: all deps deps-build deps-demo deps-package build build-tool build-asan build-fuzz \
        test test-build test-asan fuzz fuzz-ci fuzz-coverage demo install package package-check \
        bench bench-large clean node-peers deps-package-check
all: build
# One apt-get at a time; the builds themselves run in parallel under ninja.
.NOTPARALLEL:

# install-packages LIST[,CHECK]: installs those of LIST that are missing, and
# whatever the shell snippet CHECK adds to $$missing.
define install-packages
	@missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	$(2) \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-packages,$(PACKAGES),$(NODE_CHECK))
deps-build:
	$(call install-packages,$(BUILD_PACKAGES))
deps-demo:
	$(call install-packages,$(BUILD_PACKAGES) $(DEMO_PACKAGES))
deps-package:
	$(call install-packages,$(BUILD_PACKAGES) $(PACKAGE_PACKAGES))
deps-package-check:
	$(call install-packages,$(BUILD_PACKAGES) $(PACKAGE_PACKAGES) $(PACKAGE_CHECK_PACKAGES))

build: deps
	$(CONFIGURE) -DTDSJSON_TESTS=ON -DTDSJSON_BENCH=ON
	cmake --build $(BUILD)

build-tool: deps-build
	$(CONFIGURE) $(TOOL_ONLY)
	cmake --build $(BUILD) --target tdsjson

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
	cd $(BUILD) && ctest --output-on-failure --no-tests=error --timeout 600

# The unit tests and the end-to-end suite once more under the sanitizers; the
# test server's own checks, its peer comparison and the install checks do not
# involve the tool's code.
test-asan: build-asan
	cd $(ASAN_BUILD) && ctest --output-on-failure --no-tests=error --timeout 900 \
	  -E '^(check_peers|testserver_selftest|man_page|bash_completion|install_layout)$$'

# Every fuzz target: a crash, a leak, a timeout or a failed check stops it
# with a non-zero status and leaves the input that caused it in $(FUZZ_BUILD).
fuzz: build-fuzz
	@tests/fuzz/run_all $(FUZZ_BUILD) $(FUZZ_SECONDS)

fuzz-ci: build-fuzz
	@tests/fuzz/run_all $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

# The committed corpora, and what `make fuzz` grew in $(FUZZ_BUILD) if it ran.
fuzz-coverage: deps
	cmake -S tests/fuzz -B $(FUZZ_COVERAGE_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTDSJSON_FUZZ_COVERAGE=ON
	cmake --build $(FUZZ_COVERAGE_BUILD)
	@tests/fuzz/coverage_report $(FUZZ_COVERAGE_BUILD) $(wildcard $(FUZZ_BUILD)/corpus)

demo: deps-demo build-tool
	@./testserver/run_demo $(BUILD)/cmd/tdsjson

install: build-tool
	cmake --install $(BUILD) --prefix $(PREFIX)

# Whoever builds the package for others names themselves (control's
# Maintainer and the changelog's trailer); empty keeps debian/'s role address.
MAINTAINER ?=
package: deps-package
	tools/build_package.sh $(BUILD)/package "$(MAINTAINER)"
	tests/package/check_package.sh $(BUILD)/package

# Not part of test: needs the network (the Debian mirror apt uses here); the
# bootstrapped roots stay in $(BUILD)/roots for the next run, and each run
# works on fresh copies of them.
package-check: deps-package-check package
	$(SUDO) tests/package/check_fresh_roots.sh $(BUILD) $(PACKAGE_CHECK_SUITES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(FUZZ_COVERAGE_BUILD)

# Not part of test: whole-process timings against the test server's bulk mode
# next to the wire limit, the write floor, FreeTDS, tedious and pytds
# (bench/README.md). bench-large adds 10,000,000 rows to a file and a pipe.
bench: build node-peers
	/usr/bin/python3 bench/run_bench.py --build $(BUILD)

bench-large: build
	/usr/bin/python3 bench/run_bench.py --build $(BUILD) --large --runs 3
