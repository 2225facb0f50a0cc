# Front door: every target installs what is missing, then configures and
# builds with CMake presets. PRESET=debug|asan|native picks another build.
PRESET ?= default
PREFIX ?= /usr/local
BUILD := build/$(PRESET)
CMAKE_FLAGS :=
ifeq ($(CI),true)
CMAKE_FLAGS += -DBRISALTO_WERROR=ON
endif
ifneq ($(WERROR),)
CMAKE_FLAGS += -DBRISALTO_WERROR=$(WERROR)
endif

# Building and running need the packages of deps/build.txt; the tests,
# benchmarks and tools those of deps/test.txt too, and ask for the tests and
# benchmarks to be built (a plain build has them when their libraries are there).
DEPS := build
test bench fuzz format tidy: DEPS := build test
test bench tidy: CMAKE_FLAGS += -DBRISALTO_TESTS=ON -DBRISALTO_BENCHMARKS=ON

.PHONY: all deps configure build run test bench install package fuzz format tidy clean

all: build

deps:
	@sh scripts/install-deps.sh $(DEPS)

configure: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

run: build
	@sh scripts/run.sh $(BUILD)

test: build
	@ctest --preset $(PRESET) -j $$(nproc)

bench: build
	@sh bench/bench.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# brisalto_<version>_amd64.deb in the build directory.
package: build
	@cmake --build --preset $(PRESET) --target package

fuzz: deps
	@sh scripts/fuzz.sh

format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

tidy: build
	@git ls-files '*.cpp' | grep -v -e '^bench/' -e '^fuzz/' -e '_fuzz' | xargs -P $$(nproc) -n 4 clang-tidy -p $(BUILD) --quiet

clean:
	@rm -rf build
