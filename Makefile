# A thin front for CMake. HOSTS="cmd1 'cmd 2'" names the interpreters to build for; without it the
# default hosts of tools/find-hosts are used.

BUILD ?= build
JOBS ?= $(shell getconf _NPROCESSORS_ONLN)
WERROR ?= $(if $(CI),ON,OFF)
TESTS = OFF

.PHONY: all configure test lint demo bench clean

all: configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target modules

# The blank before the hosts keeps CMake from taking their outermost quotes away.
configure:
	@tools/need-packages cmake g++ ninja-build $(PACKAGES)
	@hosts=$${HOSTS:-$$(tools/find-hosts $(WANTED))} || exit 1; \
	cmake -S . -B "$(BUILD)" -G Ninja --log-level=NOTICE -DNOLVEX_HOSTS=" $$hosts" \
	    -DNOLVEX_TESTS=$(TESTS) -DNOLVEX_WERROR=$(WERROR)

test: TESTS = ON
test: PACKAGES = libgtest-dev procps
test: configure
	@cmake --build "$(BUILD)" -j $(JOBS)
	@ctest --test-dir "$(BUILD)" -j $(JOBS) --output-on-failure --no-tests=error $(CTEST_ARGS)
	@cat "$(BUILD)"/skipped/* 2>/dev/null || true

lint: PACKAGES = clang-format clang-tidy
lint: configure
	@find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format --dry-run --Werror
	@cmake --build "$(BUILD)" -j $(JOBS) --target tidy

demo: WANTED = one
bench: WANTED = release
demo bench: configure
	@cmake --build "$(BUILD)" -j $(JOBS) --target $@

clean:
	rm -rf "$(BUILD)"
