# The set-up contract: `make run` and `make test` do everything on a fresh machine.
PRESET    ?= dev
BUILD_DIR ?= build
# Two cores and heavy translation units: keep the number of compilers bounded.
JOBS      ?= 2

.PHONY: all deps configure build run try test stress bench clean

all: build

deps:
	@scripts/setup-deps.sh

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then cmake --preset $(PRESET) -B $(BUILD_DIR); fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tarnik $(ARGS)

# Two users on one machine against the loopback relay (scripts/try-two-users.sh): a window
# each, or bridge addresses without a display. ARGS: --bridge, or a folder to reuse.
try: configure
	JOBS=$(JOBS) BUILD_DIR=$(abspath $(BUILD_DIR)) scripts/try-two-users.sh $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# Every test but the fuzz tree's, three times over and six at a time, beside four busy loops
# (scripts/stress.sh): what a loaded machine does to the suite.
stress: build
	scripts/stress.sh $(BUILD_DIR)

bench: deps
	@if [ ! -f build-release/build.ninja ]; then cmake --preset release -B build-release; fi
	cmake --build build-release -j $(JOBS) --target benchmarks
	scripts/run-benchmarks.sh build-release

clean:
	rm -rf $(BUILD_DIR) build-release
