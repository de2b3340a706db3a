#!/bin/sh
# Installs what `make test` and `make check` need and do not find: the C++
# toolchain pieces (g++, cmake, GoogleTest, valgrind) and pandoc from
# Debian's packages, and the R packages used by the package, the tests and
# the vignette from CRAN into the project's private library.
set -e
RLIB="${1:-.rlib}"
mkdir -p "$RLIB"

missing_debs=""
# The package and the C++ tests are compiled (R CMD INSTALL, cmake).
command -v g++ >/dev/null 2>&1 || missing_debs="$missing_debs g++"
command -v cmake >/dev/null 2>&1 || missing_debs="$missing_debs cmake"
command -v valgrind >/dev/null 2>&1 || missing_debs="$missing_debs valgrind"
[ -f /usr/include/gtest/gtest.h ] || missing_debs="$missing_debs libgtest-dev"
# rmarkdown renders the vignette through pandoc.
command -v pandoc >/dev/null 2>&1 || missing_debs="$missing_debs pandoc"
# The R packages below; those missing are installed from CRAN as source.
R_NEED='c("testthat", "survival", "logcondens", "future", "future.apply", "progressr", "knitr", "rmarkdown")'
r_missing=$(R_LIBS="$RLIB" Rscript --vanilla -e "
  need <- $R_NEED
  cat(need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)])" 2>/dev/null || echo unknown)
# Headers of libraries that some of them compile against: libuv for fs
# (which testthat and rmarkdown need), GMP for gmp (which logcondens needs
# where Debian's r-cran-logcondens is not available).
has_header() {
  for dir in /usr/include /usr/include/*-linux-gnu /usr/local/include; do
    [ -f "$dir/$1" ] && return 0
  done
  return 1
}
if [ -n "$r_missing" ]; then
  has_header uv.h || missing_debs="$missing_debs libuv1-dev"
  has_header gmp.h || missing_debs="$missing_debs libgmp-dev"
fi
if [ -n "$missing_debs" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "install-deps: installing$missing_debs"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing_debs
  else
    echo "install-deps: missing$missing_debs and cannot install them (need root and apt-get)" >&2
    exit 1
  fi
fi

# Debian ships the test oracle prebuilt; it saves compiling its dependencies.
if ! Rscript --vanilla -e 'quit(status = !requireNamespace("logcondens", quietly = TRUE))' >/dev/null 2>&1 &&
   [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: installing r-cran-logcondens"
  (apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq r-cran-logcondens) ||
    echo "install-deps: r-cran-logcondens not available, falling back to CRAN"
fi

R_LIBS="$RLIB" Rscript --vanilla -e '
  lib <- Sys.getenv("R_LIBS")
  need <- '"$R_NEED"'
  missing <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    message("install-deps: installing from CRAN: ", paste(missing, collapse = ", "))
    install.packages(missing, lib = lib, repos = "https://cloud.r-project.org", quiet = TRUE,
                     Ncpus = max(1L, min(8L, parallel::detectCores(), na.rm = TRUE)))
  }
  still <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
'
