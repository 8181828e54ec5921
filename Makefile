# Front door of the project: every command a user needs.
#   make build   build images, simulator and tests into $(BUILD)/
#   make run     set up, build, run the demo suite headless into out/
#   make test    set up, build, run every test
#   make size    region sizes of every image
#   make bench   simulator benchmarks (optimised build, no sanitizers)

BUILD ?= build
BENCH_BUILD ?= build-bench
OUT ?= out
PROGRAM ?=
WINDOW ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# clang for the host side: the fuzz targets need libFuzzer.
HOST_COMPILERS ?= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

.PHONY: setup build run test size bench clean

setup:
	@scripts/setup

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(HOST_COMPILERS) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: setup build
	@scripts/run-suite --build $(BUILD) --out $(OUT) $(if $(PROGRAM),--program $(PROGRAM)) $(if $(WINDOW),--window)

test: setup build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

size: build
	@scripts/size-report $(BUILD)/images

bench: setup
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DBOARD_SANITIZE=OFF $(HOST_COMPILERS) $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@scripts/bench $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(OUT)
