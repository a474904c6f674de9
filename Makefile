# Set-up, build, tests and the demo, for a fresh Debian machine.
#   make test   installs what is missing, builds, runs every test
#   make demo   installs what is missing, builds, runs the tool against the
#               bundled test server on loopback and prints the JSON

BUILD ?= build
# System packages the build, the tests and the test server's peers need.
PACKAGES := g++ cmake ninja-build make libssl-dev openssl libgtest-dev libgmock-dev \
            libbenchmark-dev time python3 python3-cryptography freetds-bin python3-tds
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
# Node's tedious, a third independent peer for check_peers (and the
# benchmarks), installed into the build tree, never globally.
TEDIOUS_VERSION := 18.6.2

.PHONY: all deps build test demo bench clean node-peers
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

node-peers: deps
	npm install --no-audit --no-fund --prefix $(BUILD)/node tedious@$(TEDIOUS_VERSION)

test: build node-peers
	cd $(BUILD) && ctest --output-on-failure --timeout 600

demo: build
	@./testserver/run_demo ./$(BUILD)/cmd/tdsjson

clean:
	rm -rf $(BUILD)
