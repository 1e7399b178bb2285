# Entry points; each one prepares the machine first (scripts/install-deps.sh).
#   make demo       build, generate the demo world, switch it through the stand-in, check it
#   make test       build and run every test
#   make test-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer
#   make fuzz       build the libFuzzer targets with clang and run each for FUZZ_SECONDS
#   make bench      build optimised and run the benchmarks against their peers
#   make package    build, then the Debian packages and the player bundle in build/packages

JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_GEN   := -G Ninja

.PHONY: deps demo test test-asan fuzz bench package clean

deps:
	@scripts/install-deps.sh

demo: deps
	scripts/demo.sh build

test: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_BENCHMARKS=OFF
	cmake --build build -j $(JOBS)
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DWITH_SANITIZERS=ON -DWARNINGS_AS_ERRORS=ON
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

fuzz: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWITH_FUZZERS=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON
	cmake --build build-release -j $(JOBS) --target benchmarks
	scripts/run-benchmarks.sh build-release

package: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON -DWITH_BENCHMARKS=OFF
	cmake --build build -j $(JOBS)
	cmake --build build --target package player_bundle

clean:
	rm -rf build build-asan build-fuzz build-release
