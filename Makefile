# The commands a new user runs: `make demo` and `make test` (also `make bench`).
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
KTL_WERROR ?= OFF
CMAKE_ARGS ?=

.PHONY: demo test test-sanitize test-consumer bench docs deps configure clean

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

# Builds a small project against ktl by add_subdirectory, find_package and
# pkg-config.
test-consumer: deps
	bash tests/consumer/run.sh

bench: deps configure
	cmake --build $(BUILD) -j $(JOBS) --target benches
	@for b in $(BUILD)/bench/*_bench; do echo "== $$(basename $$b)"; $$b || exit 1; done
	@echo "== call sites"; bash bench/callsite/callsite.sh .

# The HTML API reference, into $(BUILD)/docs/html; an undocumented public
# name fails it.
docs:
	@KTL_DEPS_DOCS=1 bash scripts/deps.sh
	bash docs/reference $(BUILD)/docs

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
