# Two commands do all the set-up on a fresh Debian machine:
#   make run    build and start the server (headless, port 4995)
#   make test   build and run every test
# A server-only machine needs no Qt and no test libraries:
#   make run TARNHOLD_GUI=OFF      (builds in build-headless)
#   make package                   the .debs in build/debs (scripts/test-package checks them)
TARNHOLD_GUI ?= ON
ifeq ($(TARNHOLD_GUI),OFF)
BUILD_DIR ?= build-headless
HEADLESS_FLAGS = -DTARNHOLD_GUI=OFF -DTARNHOLD_TESTS=OFF
export TARNHOLD_DEPS = headless
endif
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
PORT ?= 4995

.PHONY: all deps configure build test run bench screenshots package fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(HEADLESS_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Then the cluster end to end (scripts/cluster-test: its own Redis, three
# replicas and HAProxy on loopback ports). The packages are checked last
# (scripts/test-package: as root only, since it installs them; otherwise it
# says it skipped).
test: build
	@cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	@scripts/cluster-test $(BUILD_DIR)
	@scripts/test-package $(BUILD_DIR)

# make run PORT=5000 listens elsewhere (default 4995).
run: build
	@PORT=$(PORT) scripts/run-demo $(BUILD_DIR)

bench: build
	@bench/run $(BUILD_DIR)

# The Debian packages (debian/: tarnhold, lodestar and vantor, each with its
# -desktop package for the window),
# built with debhelper into $(BUILD_DIR)/debs.
package: deps
	@mkdir -p $(BUILD_DIR)/debs
	@DEB_DESTDIR=$(abspath $(BUILD_DIR))/debs dpkg-buildpackage -b -us -uc --no-sign \
	  --buildinfo-option=-u$(abspath $(BUILD_DIR))/debs \
	  --buildinfo-file=$(abspath $(BUILD_DIR))/debs/tarnhold.buildinfo \
	  --changes-option=-u$(abspath $(BUILD_DIR))/debs \
	  --changes-file=$(abspath $(BUILD_DIR))/debs/tarnhold.changes

screenshots: build
	@scripts/screenshots $(BUILD_DIR)

# The libFuzzer targets, built with clang in a folder of their own, each run
# for FUZZ_SECONDS (CI runs them briefly; run longer by hand).
FUZZ_SECONDS ?= 120
fuzz: deps
	@CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTARNHOLD_FUZZ=ON -DTARNHOLD_GUI=OFF -DTARNHOLD_TESTS=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR)
