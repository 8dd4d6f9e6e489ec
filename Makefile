# Entry points for people and CI. The build itself lives in CMakeLists.txt.

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

NPROC := $(shell nproc)
FUZZ_SECONDS ?= 20
CLANG_FORMAT ?= clang-format

# Bootstrap reruns whenever the script (or the UI lock file) changes.
BOOTSTRAP_STAMP := .bootstrap.stamp
BOOTSTRAP_INPUTS := scripts/bootstrap $(wildcard ui/package-lock.json)

.PHONY: all bootstrap build test fuzz bench run format

all: test

bootstrap:
	@want=$$(cat $(BOOTSTRAP_INPUTS) | sha256sum | cut -d' ' -f1); \
	if [[ ! -f $(BOOTSTRAP_STAMP) || "$$(cat $(BOOTSTRAP_STAMP))" != "$$want" ]]; then \
	  bash scripts/bootstrap; \
	  echo "$$want" > $(BOOTSTRAP_STAMP); \
	fi

# The hostile-media tests run a second time in a small build without
# sanitizers: how a codec meets a refused allocation depends on the allocator,
# and the sanitizers' one fails where glibc's hands back null.
test: bootstrap
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVIX_SANITIZE=ON
	cmake --build build
	ctest --test-dir build --output-on-failure -j$(NPROC)
	cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVIX_SANITIZE=OFF -DKAVIX_BUILD_APP=OFF
	cmake --build build-plain --target media_tests kavix_imaging_helper
	ctest --test-dir build-plain --output-on-failure -j$(NPROC) -R '^Hostile' --no-tests=error

fuzz: bootstrap
	CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVIX_FUZZ=ON
	cmake --build build-fuzz
	@failed=(); \
	shopt -s nullglob; \
	targets=(build-fuzz/fuzz/fuzz_*); \
	if (( $${#targets[@]} == 0 )); then echo "no fuzz targets"; exit 0; fi; \
	for exe in "$${targets[@]}"; do \
	  [[ -x $$exe ]] || continue; \
	  name=$$(basename $$exe); short=$${name#fuzz_}; \
	  scratch=build-fuzz/corpus/$$short; artifacts=build-fuzz/artifacts/$$short; \
	  mkdir -p $$scratch $$artifacts; \
	  seeds=(); [[ -d tests/fuzz/corpus/$$short ]] && seeds=(tests/fuzz/corpus/$$short); \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  if ! $$exe -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -timeout=10 \
	       -artifact_prefix=$$artifacts/ $$scratch "$${seeds[@]}" > build-fuzz/$$name.log 2>&1; then \
	    tail -n 60 build-fuzz/$$name.log; \
	    echo "== $$name FAILED; inputs in $$artifacts/"; \
	    failed+=($$name); \
	  else \
	    grep -E '^(Done|#[0-9]+.*DONE)' build-fuzz/$$name.log | tail -n 1 || true; \
	  fi; \
	done; \
	if (( $${#failed[@]} > 0 )); then echo "fuzz failures: $${failed[*]}"; exit 1; fi

bench: bootstrap
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVIX_BUILD_BENCH=ON \
	  -DKAVIX_BUILD_TESTS=OFF -DKAVIX_SANITIZE=OFF
	cmake --build build-bench
	@shopt -s nullglob; \
	mkdir -p build-bench/results; rm -f build-bench/results/*.txt; \
	for exe in build-bench/bench/*; do \
	  name=$$(basename $$exe); \
	  [[ -f $$exe && -x $$exe ]] || continue; \
	  [[ $$name == genlib ]] && continue; \
	  echo "== $$name"; \
	  $$exe 2>&1 | tee build-bench/results/$$name.txt; \
	done; \
	echo "== viewer_open"; \
	node bench/viewer_open.mjs build-bench/kavix 2>&1 | tee build-bench/results/viewer_open.txt; \
	echo "== bars (value, limit; lower is better)"; \
	cat /dev/null build-bench/results/*.txt | grep '^BAR ' || echo "no bars reported"

# Builds the program and the library generator in the normal build folder,
# makes the demo library once, and starts the program on it.
DEMO_LIBRARY := build-run/demo.library
# The program runs from a build folder of its own without sanitizers: the test
# build's instrumentation would also catch the web engine's own code.
run: bootstrap
	cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVIX_SANITIZE=OFF \
	  -DKAVIX_BUILD_TESTS=OFF -DKAVIX_BUILD_BENCH=ON
	cmake --build build-run --target kavix bench_genlib
	@if [[ ! -d $(DEMO_LIBRARY) ]]; then \
	  rm -rf $(DEMO_LIBRARY).tmp; \
	  build-run/bench/genlib $(DEMO_LIBRARY).tmp 200 --images --seed 7 && mv $(DEMO_LIBRARY).tmp $(DEMO_LIBRARY); \
	fi
	build-run/kavix --library $(DEMO_LIBRARY)

format:
	find src tests bench -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) 2>/dev/null \
	  | xargs -r $(CLANG_FORMAT) -i
