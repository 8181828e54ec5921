# Front door of the project: every command a user needs (`make help`).

BUILD ?= build
SANITIZE_BUILD ?= $(BUILD)/sanitize
OUT ?= out
PROGRAM ?=
WINDOW ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# clang for the host side: the fuzz targets need libFuzzer.
HOST_COMPILERS ?= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# CMake's makefiles call make again and again; their directory notes are noise.
MAKEFLAGS += --no-print-directory
# cmake --build runs a make of its own with its own job count; a job server
# handed down from `make -j` would only make it warn.
CMAKE_BUILD = env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL cmake --build

.DEFAULT_GOAL := help
.PHONY: help setup build build-run run test size bench clean

help:
	@echo "make run     set up, build, run all nine programs headless into $(OUT)/ (gallery: $(OUT)/index.html)"
	@echo "             PROGRAM=NAME runs one; WINDOW=1 opens them in the live window instead"
	@echo "make test    set up, build, run every test (the host code also under sanitizers)"
	@echo "make build   set up, build images, boardsim, tests and benchmarks into $(BUILD)/"
	@echo "make size    region sizes of the nine programs' images"
	@echo "make bench   benchmarks of the simulated board"
	@echo "make clean   remove $(BUILD)/ and $(OUT)/"

setup:
	@scripts/setup

# The set-up comes first even under make -j: configuring needs its packages.
$(BUILD)/CMakeCache.txt: | setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(HOST_COMPILERS) $(CMAKE_FLAGS) >/dev/null

$(SANITIZE_BUILD)/CMakeCache.txt: | setup
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOARD_SANITIZE=ON \
		-DBOARD_IMAGES_DIR=$(abspath $(BUILD))/images $(HOST_COMPILERS) $(CMAKE_FLAGS) >/dev/null

build: setup $(BUILD)/CMakeCache.txt
	@$(CMAKE_BUILD) $(BUILD) -j $(JOBS)

# Only what running needs: the packer, the images and boardsim.
build-run: setup $(BUILD)/CMakeCache.txt
	@$(CMAKE_BUILD) $(BUILD) -j $(JOBS) --target boardsim images

run: build-run
	@scripts/run-suite --build $(BUILD) --out $(OUT) $(if $(PROGRAM),--program $(PROGRAM)) $(if $(WINDOW),--window)

# Both suites run at once: most of their time is spent waiting on the
# paced and windowed runs, not computing.
test: build $(SANITIZE_BUILD)/CMakeCache.txt
	@$(CMAKE_BUILD) $(SANITIZE_BUILD) -j $(JOBS)
	@scripts/run-tests $(JOBS) \
		$(BUILD) "tests of the build that users run ($(BUILD))" \
		$(SANITIZE_BUILD) "the same tests and the fuzz targets under AddressSanitizer and UBSan ($(SANITIZE_BUILD))"

size: build-run
	@scripts/size-report $(BUILD)/images

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(OUT)
