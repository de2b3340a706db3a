# Installs the peer packages the benchmarks compare against into the
# project's private library (first entry of R_LIBS) when they are missing.
# A peer that cannot be installed is reported and skipped: the benchmark
# marks its rows instead of stopping.
lib <- strsplit(Sys.getenv("R_LIBS"), .Platform$path.sep, fixed = TRUE)[[1]][1]
if (is.na(lib) || !nzchar(lib)) stop("set R_LIBS to the private library")
dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))

peers <- c("logcondens", "logconcens", "icenReg", "survival")
have <- function(p) requireNamespace(p, quietly = TRUE)
missing <- peers[!vapply(peers, have, logical(1))]
if (length(missing)) {
  message("install-bench-deps: installing from CRAN: ", paste(missing, collapse = ", "))
  ncpus <- as.integer(Sys.getenv("JOBS", "2"))
  for (p in missing) {
    # Warnings (e.g. a missing PACKAGES.rds index, after which R falls back
    # to PACKAGES.gz) are logged, not fatal; an error skips this peer only.
    tryCatch(
      withCallingHandlers(
        utils::install.packages(p, lib = lib, repos = "https://cloud.r-project.org",
                                quiet = TRUE, Ncpus = ncpus),
        warning = function(w) {
          message("install-bench-deps: ", p, ": ", conditionMessage(w))
          invokeRestart("muffleWarning")
        }),
      error = function(e) message("install-bench-deps: ", p, ": ", conditionMessage(e)))
  }
}
still <- peers[!vapply(peers, have, logical(1))]
if (length(still)) {
  message("install-bench-deps: not available (their rows will say so): ",
          paste(still, collapse = ", "))
} else {
  message("install-bench-deps: all peers available")
}
