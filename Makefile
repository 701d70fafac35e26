# The README's commands. `make test` installs what is missing, builds and runs every test; `make run`
# builds the optimised client alone and starts it on a demo backend.
PRESET ?= $(if $(CI),ci,dev)
JOBS ?= $(shell nproc)

.PHONY: test run build deps deps-fuzz deps-lint bench fuzz lint clean

test: build
	ctest --preset $(PRESET) -j $(JOBS)

# The client on the scripted backend's demo, which answers like a small backend: no real one needed.
# Only the client is built, in the release preset (no tests, sanitizers or benchmarks); with nothing
# changed, the dependency check, the configure and the build are skipped.
run: deps build/release/configured
	cmake --build --preset release --target nimb-tui -j $(JOBS)
	build/release/nimb-tui/nimb-tui --expected-backend-version 0.2.0va7 -- \
	  python3 tests/e2e/fake_backend.py --demo

build: deps build/$(PRESET)/configured
	cmake --build --preset $(PRESET) -j $(JOBS)

# A successful tools/install-deps.sh run leaves a stamp holding the digest of the script and its
# options: the check runs again only when the script changes (or after `make clean`).
# $(call install_deps,STAMP,OPTIONS)
define install_deps
	@key="$$(sha256sum tools/install-deps.sh | cut -d' ' -f1) $(2)"; \
	if [ "$$(cat $(1) 2>/dev/null)" != "$$key" ]; then \
	  bash tools/install-deps.sh $(2) && mkdir -p build && printf '%s\n' "$$key" > $(1); \
	fi
endef

deps:
	$(call install_deps,build/deps-installed,)

deps-fuzz:
	$(call install_deps,build/deps-installed-fuzz,--fuzz)

deps-lint:
	$(call install_deps,build/deps-installed-lint,--lint)

# A preset's build directory is configured once, and again when a CMakeLists.txt or the presets
# change; after that `cmake --build` re-runs the configure by itself when the build files need it.
CMAKE_LISTS := $(shell find . -path ./build -prune -o -name CMakeLists.txt -print)

build/%/configured: CMakePresets.json $(CMAKE_LISTS) | deps
	cmake --preset $*
	touch $@

build/fuzz/configured: | deps-fuzz

# Benchmarks run from the optimised build: `make bench` builds them, then run build/release/*/bench_*.
bench: deps build/release/configured
	cmake --build --preset release -j $(JOBS)

# The in-process fuzz targets (clang 16, libc++, libFuzzer): `make fuzz` builds build/fuzz/*/fuzz_*;
# run one with tools/run-fuzz.sh TARGET SECONDS.
fuzz: deps-fuzz build/fuzz/configured
	cmake --build --preset fuzz -j $(JOBS)

# Static checks: clang-tidy 19 with the checks of .clang-tidy over the project's own sources, compiled
# as the ci preset compiles them (its compile_commands.json). Compiler warnings are GCC's to report:
# clang's own stay warnings and are not shown.
lint: deps-lint build/ci/configured
	cmake --build --preset ci --target nimb_protocol_wire_model
	run-clang-tidy-19 -quiet -j $(JOBS) -p build/ci -extra-arg=-Wno-error \
	  '$(CURDIR)/(nimb-[a-z-]+|fuzz)/'

clean:
	rm -rf build
