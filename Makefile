# Two entry points: `make run` starts Kiv (ARGS=script.kiv runs a script), `make test` runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
ARGS ?=
# The evaluator's files are built with the profile of a training run (CMake's KIV_PGO); OFF builds them plainly.
KIV_PGO ?= ON
# The fuzz runs use a fixed seed and a fixed number of inputs, so a test run gives the same answer every time;
# raise the counts or change the seed for a longer hunt (each run also stops after FUZZ_SECONDS).
FUZZ_SEED ?= 1
FUZZ_IMAGE_RUNS ?= 40000
FUZZ_KIVBIN_RUNS ?= 150000
FUZZ_SECONDS ?= 120
FUZZ_FLAGS = -seed=$(FUZZ_SEED) -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=3072 -malloc_limit_mb=2100

.PHONY: setup build run test bench asan tsan robust-asan fuzz-image fuzz-kivbin clean

setup:
	@tools/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_PGO=$(KIV_PGO)

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/kiv $(ARGS)

# Every test, then the robustness scripts and generated programs against a sanitizer build of the program.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory robust-asan
	$(MAKE) --no-print-directory fuzz-image
	$(MAKE) --no-print-directory fuzz-kivbin

# Kiv against python3 and lua5.4 on the peer workloads (not part of the test suite).
bench: build
	python3 bench/run.py

# Sanitizer debug build in its own folder: unit, script, torture and robustness tests (generated programs
# included), the heap verified after every collection.
asan: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -L 'unit|script|torture|robust|gui'

# ThreadSanitizer build in its own folder for the GUI layer's tests (its queue takes posts from any thread).
tsan: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target kiv_gui_unit
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L gui

# The fuzz targets' build (clang, ASan and UBSan, optimised, with a debug build's checks: assertions and the
# heap verified after every collection) also gives CI its sanitizer build of the program: one such build.
FUZZ_CONFIGURE = cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_FUZZ=ON \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

# What CI adds to `make test`: the program alone built with the sanitizers (no unit tests, to stay within
# CI's time), then the robustness scripts and the generated programs run against it.
robust-asan: setup
	$(FUZZ_CONFIGURE)
	cmake --build build-fuzz -j $(JOBS) --target kiv
	cd build-fuzz && ctest --output-on-failure -j $(JOBS) -L robust

# A short libFuzzer run (clang, ASan and UBSan) over the image decoders, seeded with the oracle's corpus.
fuzz-image: setup
	$(FUZZ_CONFIGURE)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_image_decode
	rm -rf build-fuzz/image-corpus
	python3 tests/oracle/test_image_codecs.py --write-corpus build-fuzz/image-corpus
	build-fuzz/tests/fuzz/fuzz_image_decode -runs=$(FUZZ_IMAGE_RUNS) $(FUZZ_FLAGS) build-fuzz/image-corpus

# A short libFuzzer run over KIVBIN decoding (both forms, LZ-packed too), seeded with the images the target
# itself writes of a table of values.
fuzz-kivbin: setup
	$(FUZZ_CONFIGURE)
	cmake --build build-fuzz -j $(JOBS) --target fuzz_kivbin_decode
	rm -rf build-fuzz/kivbin-corpus && mkdir -p build-fuzz/kivbin-corpus
	KIVBIN_SEEDS=build-fuzz/kivbin-corpus build-fuzz/tests/fuzz/fuzz_kivbin_decode
	build-fuzz/tests/fuzz/fuzz_kivbin_decode -runs=$(FUZZ_KIVBIN_RUNS) $(FUZZ_FLAGS) build-fuzz/kivbin-corpus

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
