# Speed of the native proportional-hazards fit LC_CoxPH on simulated
# Weibull(shape 2) PH data with two covariates, interval-censored between
# random inspection times, at n = 500, 2000 and 10000, knot moves off and on.
#
# Prints seconds (median of `runs` calls), outer iterations and likelihood
# evaluations per second (full llk, fixed-baseline nullk and the probe
# variant together, counted by a benchmark-only build of the same sources).
#
# Reproduce from the repository root, with the package installed:
#   Rscript bench/bench_coxph_native.R            (runs = 5)
#   Rscript bench/bench_coxph_native.R 9          (runs = 9)
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args)) as.integer(args[1]) else 5L
library(tarvemix)
source("tests/testthat/helper-coxph.R")

# Counting shim: the package's sources as src/Makevars lists them (without
# the routine registration, init.cpp) plus bench/coxph_stats.cpp.
build_dir <- file.path(tempdir(), "coxph_stats")
dir.create(build_dir, showWarnings = FALSE)
mk <- readLines("src/Makevars")
pkg_srcs <- trimws(sub("\\\\$", "", mk[grepl("^\\s+[A-Za-z0-9_/]+\\.cpp", mk)]))
if (!length(pkg_srcs)) stop("no sources found in src/Makevars")
srcs <- c(file.path("src", setdiff(pkg_srcs, "init.cpp")), "bench/coxph_stats.cpp")
so <- file.path(build_dir, paste0("coxph_stats", .Platform$dynlib.ext))
makevars <- file.path(build_dir, "Makevars")
writeLines(c("CXX_STD = CXX17",
             paste0("PKG_CPPFLAGS = -I", normalizePath("src"))), makevars)
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "SHLIB", "-o", so, normalizePath(srcs)),
                  env = paste0("R_MAKEVARS_USER=", makevars), stdout = FALSE, stderr = FALSE)
if (status != 0) stop("building the counting shim failed")
dll <- dyn.load(so)

cat(sprintf("%7s %9s %9s %6s %12s %14s %10s\n", "n", "moveKnots", "seconds", "outer",
            "evaluations", "evals/second", "logLik"))
for (n in c(500L, 2000L, 10000L)) {
  d <- simulate_ph_interval(n, c(0.5, -0.7), seed = 1)
  x <- ph_grid(d$left, d$right)
  start <- ph_start(x)
  for (mk in c(FALSE, TRUE)) {
    fit_args <- list(d$left, d$right, x, start$b, start$knots, mk, 0, 0, d$z)
    secs <- replicate(runs, system.time(do.call(.Call, c(list(tarvemix:::C_LC_CoxPH), fit_args)))[["elapsed"]])
    st <- do.call(.Call, c(list(getNativeSymbolInfo("coxph_fit_stats", dll)), fit_args))
    evals <- sum(st[2:4])
    cat(sprintf("%7d %9s %9.3f %6d %12.0f %14.0f %10.3f\n", n, mk, median(secs), as.integer(st[1]),
                evals, evals / median(secs), st[6]))
  }
}
cat(sprintf("\nruns per cell: %d; grid sizes from inspection lattice 0.05 on [0, 2.5]\n", runs))
cat("reproduce: Rscript bench/bench_coxph_native.R", runs, "\n")
