# tarvemix: build, test, demo, check and benchmarks.
#   make demo   install the package and run the main job (a fit on bundled data)
#   make test   every test: C++ unit tests (plain and under ASan+UBSan),
#               testthat suite, and the native entry points under valgrind
#   make check  R CMD build (renders the vignette) + R CMD check --no-manual
#   make bench  benchmarks against peer packages (not part of make test)
#   make bench-native  timings of the native fit entries alone

R       ?= R
RSCRIPT ?= Rscript
RLIB    := $(CURDIR)/.rlib
BUILD   := $(CURDIR)/build
JOBS    ?= 2
export R_LIBS := $(RLIB)

.PHONY: all test deps cpp-test cpp-asan install rtest valgrind demo check bench bench-native docs clean

all: install

test: deps cpp-test cpp-asan install rtest valgrind
	@echo "make test: all tests passed"

deps:
	@sh tools/install-deps.sh $(RLIB)

$(BUILD)/cpp/tarvemix_cpp_tests: FORCE
	cmake -S tests/cpp -B $(BUILD)/cpp -DCMAKE_BUILD_TYPE=None >/dev/null
	cmake --build $(BUILD)/cpp -j $(JOBS)

$(BUILD)/asan/tarvemix_cpp_tests: FORCE
	cmake -S tests/cpp -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=None -DSANITIZE=ON >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

cpp-test: $(BUILD)/cpp/tarvemix_cpp_tests
	$(BUILD)/cpp/tarvemix_cpp_tests

cpp-asan: $(BUILD)/asan/tarvemix_cpp_tests
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(BUILD)/asan/tarvemix_cpp_tests

install:
	@mkdir -p $(RLIB) $(BUILD)
	R_MAKEVARS_USER=$(CURDIR)/tools/Makevars.strict \
	  $(R) CMD INSTALL --preclean --clean --library=$(RLIB) . >$(BUILD)/install.log 2>&1 \
	  || (cat $(BUILD)/install.log; exit 1)
	@grep -i 'warning:' $(BUILD)/install.log | grep -v 'jobserver' && { echo "compiler warnings (see above)"; exit 1; } || true
	@echo "installed tarvemix into $(RLIB)"

rtest: install
	NOT_CRAN=true $(RSCRIPT) --vanilla tools/run-testthat.R

# The .Call entry points, driven end to end, under valgrind's memcheck: any
# invalid read or write fails the target.
valgrind: install
	@mkdir -p $(BUILD)
	$(R) -d "valgrind --log-file=$(BUILD)/valgrind.log --track-origins=no" --vanilla --no-echo \
	  -f tests/valgrind/entries.R
	@if grep -E 'Invalid (read|write)|Invalid free|Mismatched free' $(BUILD)/valgrind.log; then \
	  echo "valgrind reported invalid memory access (see $(BUILD)/valgrind.log)"; exit 1; \
	else echo "valgrind: no invalid read or write"; fi

demo: deps install
	$(RSCRIPT) --vanilla tools/demo.R
	$(RSCRIPT) --vanilla tools/demo-lcph.R

# The build renders the vignette; its comparisons with peer packages run
# where those are installed: PEER_LIBS=dir1:dir2 adds libraries that hold them.
check: deps
	@mkdir -p $(BUILD)/check
	rm -f $(BUILD)/check/tarvemix_*.tar.gz
	cd $(BUILD)/check && export R_LIBS="$(RLIB)$(if $(PEER_LIBS),:$(PEER_LIBS))" && \
	  $(R) CMD build $(CURDIR) && \
	  _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual tarvemix_*.tar.gz
	@! grep -E '^Status:.*(ERROR|WARNING)' $(BUILD)/check/tarvemix.Rcheck/00check.log

# Peers (logcondens, logconcens, icenReg) are installed into $(RLIB) when
# missing; TARVEMIX_BENCH_QUICK=1 gives a short run (see bench/README.md).
bench: install
	$(RSCRIPT) --vanilla tools/install-bench-deps.R
	$(RSCRIPT) --vanilla bench/run.R

# Timings of the two native fit entries alone (iterations, llk evaluations/s).
bench-native: install
	$(RSCRIPT) --vanilla bench/bench_univariate_native.R
	$(RSCRIPT) --vanilla bench/bench_coxph_native.R

docs:
	$(RSCRIPT) --vanilla -e 'roxygen2::roxygenise()'

clean:
	rm -rf $(BUILD) src/*.o src/*/*.o src/*.so

FORCE:
