# xhtmlprep — the two everyday commands:
#   make run    build and start the desktop program
#   make test   build and run every test
# and:
#   make bench        build and run the benchmarks (Release)
#   make screenshots  screenshots of each tab under Xvfb
#   make package      the Debian package build/xhtmlprep_*.deb (CPack)
#   make test-asan    every test under AddressSanitizer + UndefinedBehaviorSanitizer
#   make test-tsan    the threaded tests under ThreadSanitizer
#   make fuzz         the fuzz targets (clang + libFuzzer), FUZZ_SECONDS each
#   make fuzz-replay  the fuzz seed corpora once under ASan + UBSan (CI)
#   make windows          the Windows programs, cross-built with MinGW-w64 (build-windows/)
#   make test-windows     the test suite of the Windows build under Wine
#   make package-windows  the Windows setup program (NSIS), checked under Wine

BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CORPUS := tests/fuzz/corpus
SAN_SUPP := $(CURDIR)/tests/sanitizers
# Threaded tests: judgement run and request pool, the local judge shared by
# threads, LLM client sessions, export
# and thumbnail workers, batch, extraction and rendering, OCR pages, the log.
TSAN_TESTS ?= test_judgement_run test_judge_modes test_local_judge test_llm_client test_llm_retries test_adaptive_limit test_tokens_time_left test_batch_resume test_batch_pipeline test_extraction test_log test_pdf_tab test_pdf_view test_batch_tab test_xhtml_tab_llm test_document_road test_ocr
empty :=
space := $(empty) $(empty)
TSAN_REGEX := ^($(subst $(space),|,$(strip $(TSAN_TESTS))))$$
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS ?= suppressions=$(SAN_SUPP)/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1:suppressions=$(SAN_SUPP)/ubsan.supp
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$(SAN_SUPP)/tsan.supp

WINDOWS_DIR ?= build-windows

.PHONY: all deps configure build run test bench screenshots package clean test-asan test-tsan fuzz fuzz-replay \
	windows test-windows package-windows

all: build

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXHTMLPREP_BUILD_BENCH=OFF $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target xhtmlprep
	./$(BUILD_DIR)/xhtmlprep

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./scripts/run-benchmarks.sh $(BENCH_DIR)

package: build
	cd $(BUILD_DIR) && cpack -G DEB

screenshots: build
	./scripts/screenshots.sh $(BUILD_DIR)

# Sanitizer builds use gcc and their own build folders.
$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXHTMLPREP_BUILD_BENCH=OFF \
	  -DXHTMLPREP_SANITIZE=address -DXHTMLPREP_FUZZ=ON $(CMAKE_FLAGS)

test-asan: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

$(TSAN_DIR)/build.ninja:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXHTMLPREP_BUILD_BENCH=OFF \
	  -DXHTMLPREP_SANITIZE=thread $(CMAKE_FLAGS)

test-tsan: deps $(TSAN_DIR)/build.ninja
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_REGEX)'

# The seed corpora once through every fuzz target, without fuzzing: only the
# engines and the targets are built.
fuzz-replay: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS) --target fuzz_targets
	./scripts/fuzz.sh replay $(ASAN_DIR) $(FUZZ_CORPUS)

# Fuzzing needs clang and libFuzzer (installed on demand, not by make test).
fuzz:
	@./scripts/install-deps.sh --fuzz
	@test -f $(FUZZ_DIR)/build.ninja || CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXHTMLPREP_BUILD_BENCH=OFF -DXHTMLPREP_BUILD_TESTS=OFF \
	  -DXHTMLPREP_SANITIZE=address -DXHTMLPREP_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	./scripts/fuzz.sh run $(FUZZ_DIR) $(FUZZ_CORPUS) $(FUZZ_SECONDS)

# Windows: the libraries are built once from Debian's source packages into
# ~/.cache/xhtmlprep-mingw (XHTMLPREP_MINGW_CACHE); not part of make test or CI.
windows:
	JOBS=$(JOBS) ./scripts/windows/build.sh $(WINDOWS_DIR)

test-windows: windows
	JOBS=$(JOBS) ./scripts/windows/test.sh $(WINDOWS_DIR)

package-windows: windows
	JOBS=$(JOBS) ./scripts/windows/package.sh $(WINDOWS_DIR)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)
