# The README's commands. `make test` installs what is missing, builds and runs every test; `make run`
# builds and starts the client on a demo backend.
PRESET ?= $(if $(CI),ci,dev)
JOBS ?= $(shell nproc)

.PHONY: test run build deps bench fuzz lint clean

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The client on the scripted backend's demo, which answers like a small backend: no real one needed.
run: build
	build/$(PRESET)/nimb-tui/nimb-tui --expected-backend-version 0.2.0va7 -- \
	  python3 tests/e2e/fake_backend.py --demo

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

# Static checks: clang-tidy 19 with the checks of .clang-tidy over the project's own sources, compiled
# as the ci preset compiles them (its compile_commands.json). Compiler warnings are GCC's to report:
# clang's own stay warnings and are not shown.
lint:
	bash tools/install-deps.sh --lint
	cmake --preset ci
	cmake --build --preset ci --target nimb_protocol_wire_model
	run-clang-tidy-19 -quiet -j $(JOBS) -p build/ci -extra-arg=-Wno-error \
	  '$(CURDIR)/(nimb-[a-z-]+|tools)/'

clean:
	rm -rf build
