# The README's commands. `make test` installs what is missing, builds and runs every test.
PRESET ?= $(if $(CI),ci,dev)
JOBS ?= $(shell nproc)

.PHONY: test build deps bench fuzz clean

test: build
	ctest --preset $(PRESET) -j $(JOBS)

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

deps:
	bash tools/install-deps.sh

# Benchmarks run from the optimised build: `make bench` builds them, then run build/release/*/bench_*.
bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# The in-process fuzz targets (clang 16, libc++, libFuzzer): `make fuzz` builds build/fuzz/*/fuzz_*;
# run one with tools/run-fuzz.sh TARGET SECONDS.
fuzz:
	bash tools/install-deps.sh --fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

clean:
	rm -rf build
