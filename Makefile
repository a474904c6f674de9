# Set-up, build, tests and the demo, for a fresh Debian machine.
#   make test   installs what is missing, builds, runs every test
#   make demo   installs what is missing, builds, runs the tool against the
#               bundled test server on loopback and prints the JSON

BUILD ?= build
# System packages the build, the tests and the test server's peers need.
PACKAGES := g++ cmake ninja-build make libssl-dev openssl libgtest-dev libgmock-dev \
            libbenchmark-dev time python3 python3-cryptography freetds-bin python3-tds
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build test demo bench clean
all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update -q && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 600

demo: build
	@./testserver/run_demo ./$(BUILD)/cmd/tdsjson

clean:
	rm -rf $(BUILD)
