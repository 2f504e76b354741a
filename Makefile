# The commands a new user runs: `make demo` and `make test` (also `make bench`).
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS  ?= 1
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
KTL_WERROR ?= OFF
CMAKE_ARGS ?=

.PHONY: demo test test-sanitize test-tsan fuzz test-consumer bench docs deps configure clean

deps:
	@bash scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DKTL_WERROR=$(KTL_WERROR) $(CMAKE_ARGS)

configure: $(BUILD)/build.ninja

demo: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target tour
	./$(BUILD)/tour

test: deps configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DKTL_SANITIZE=ON -DKTL_WERROR=$(KTL_WERROR) $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The suite under ThreadSanitizer (clang++ 16). The compile-time checks
# (compile_fail_*, docs_check) run in the other builds; here they would
# only repeat them.
test-tsan:
	@KTL_DEPS_CLANG=1 bash scripts/deps.sh
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DKTL_SANITIZE=thread -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DKTL_BENCH=OFF -DKTL_EXAMPLES=OFF -DKTL_WERROR=$(KTL_WERROR) $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(JOBS) -E '^(compile_fail_|docs_check$$)'

# Every fuzz target of tests/fuzz for FUZZ_SECONDS each (FUZZ_JOBS at a
# time); a finding fails with the reproducer's path.
fuzz:
	@KTL_DEPS_CLANG=1 bash scripts/deps.sh
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKTL_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DKTL_TESTS=OFF -DKTL_BENCH=OFF -DKTL_EXAMPLES=OFF -DKTL_WERROR=$(KTL_WERROR) $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	FUZZ_REPLAY="$(FUZZ_REPLAY)" bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# Builds a small project against ktl by add_subdirectory, find_package and
# pkg-config.
test-consumer: deps
	bash tests/consumer/run.sh

bench: deps configure
	@KTL_DEPS_BENCH=1 bash scripts/deps.sh
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do echo "== $$(basename $$b)"; $$b || exit 1; done
	@echo "== call sites"; bash bench/callsite/callsite.sh .
	@echo "== compile time"; bash bench/compile_time/compile_time.sh .

# The HTML API reference, into $(BUILD)/docs/html; an undocumented public
# name fails it.
docs:
	@KTL_DEPS_DOCS=1 bash scripts/deps.sh
	bash docs/reference $(BUILD)/docs

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
