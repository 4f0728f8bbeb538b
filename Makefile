# A thin front for the CMake presets. Each target first runs the set-up, which installs what is
# missing and does nothing when all is there.
JOBS ?= 6
SETUP := bash scripts/setup.sh
BUNDLE := build/source/VorelundTonic_artefacts/Release/VST3/Vorelund Tonic.vst3
HOST := build/tools/vtonic-host_artefacts/Release/vtonic-host
VST3_DIR := $(HOME)/.vst3

.PHONY: all setup test test-asan test-tsan stress-asan stress-tsan bench screenshots run format format-check clean

all: setup
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

setup:
	@$(SETUP)

test: all format-check
	ctest --preset release

test-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test-tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

# The stress run alone under the sanitisers: it needs only the module and the test host, a fraction
# of what the whole sanitised suites build.
stress-asan: setup
	cmake --preset asan
	cmake --build --preset asan --target VorelundTonic_VST3 vtonic-host -j $(JOBS)
	ctest --preset asan -L stress

stress-tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan --target VorelundTonic_VST3 vtonic-host -j $(JOBS)
	ctest --preset tsan -L stress

# The processing call's cost per stereo frame and its slowest blocks, then what a new instance
# costs, in the release build.
bench: setup
	cmake --preset release
	cmake --build --preset release --target vtonic-bench vtonic-instance-cost -j $(JOBS)
	build/benchmarks/vtonic-bench
	build/benchmarks/vtonic-instance-cost

# Every view of the window, with audio playing, at 50, 100 and 150 per cent, into docs/. It runs
# with a HOME of its own, so the developer's interface settings stay as they are.
screenshots: setup
	cmake --preset release
	cmake --build --preset release --target vtonic-screenshots -j $(JOBS)
	home=$$(mktemp -d) && HOME=$$home XDG_CONFIG_HOME=$$home/.config build/tools/vtonic-screenshots docs; \
		status=$$?; rm -rf "$$home"; exit $$status

run: all
	mkdir -p "$(VST3_DIR)"
	rm -rf "$(VST3_DIR)/Vorelund Tonic.vst3"
	cp -R "$(BUNDLE)" "$(VST3_DIR)/"
	@echo "installed into $(VST3_DIR)/Vorelund Tonic.vst3"
	$(HOST) play "$(VST3_DIR)/Vorelund Tonic.vst3"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan
