# Benchmarks of tarvemix against the packages users would pick instead.
#
#   make bench                                  full run
#   TARVEMIX_BENCH_QUICK=1 make bench           quick run (fewer sizes, 3 runs)
#   R_LIBS=.rlib Rscript --vanilla bench/run.R  the same without the install step
#
# Environment:
#   TARVEMIX_BENCH_QUICK=1       fewer sizes and runs
#   TARVEMIX_BENCH_REPS=k        timed runs per contender and row (default 5, quick 3)
#   TARVEMIX_BENCH_BOOT=B        bootstrap samples for the standard errors of
#                                icenReg::ic_sp, run once outside the timing
#                                (default 20, quick 10; 0 skips them)
#   TARVEMIX_BENCH_ROW_BUDGET=s  stop repeating a contender in a row once its
#                                runs took s seconds (at least one run; the
#                                row notes it).  Default: no limit.
#   TARVEMIX_BENCH_CASES=1,2,... run only these cases
#   TARVEMIX_BENCH_OUT=dir       where the CSV and Markdown go (default bench/results)
#
# Every timing is wall time of one fit in this R process; the peer's and our
# runs alternate on the same data, so the ratio holds on a busy machine.

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
})
for (f in c("simulate.R", "loglik.R", "peers.R", "timing.R", "cases.R", "report.R"))
  source(file.path(bench_dir, f))

env_int <- function(name, default) {
  v <- Sys.getenv(name, "")
  if (nzchar(v)) as.integer(v) else default
}
quick <- identical(Sys.getenv("TARVEMIX_BENCH_QUICK"), "1")
config <- list(
  quick = quick,
  reps = env_int("TARVEMIX_BENCH_REPS", if (quick) 3L else 5L),
  boot = env_int("TARVEMIX_BENCH_BOOT", if (quick) 10L else 20L),
  budget = as.numeric(Sys.getenv("TARVEMIX_BENCH_ROW_BUDGET", "Inf")),
  cases = {
    v <- Sys.getenv("TARVEMIX_BENCH_CASES", "")
    if (nzchar(v)) as.integer(strsplit(v, ",")[[1]]) else 1:5
  },
  sizes = if (quick) list(
    exact = c(1e3, 1e4),
    censored = c(200, 500),
    ph_interval = c(500, 1000),
    ph_exact = c(1000),
    scale_censored = c(200, 500, 1000, 2000),
    scale_ph = c(200, 500, 1000, 2000)
  ) else list(
    exact = c(1e3, 1e4, 1e5),
    censored = c(200, 1000, 5000),
    ph_interval = c(500, 2000, 10000),
    ph_exact = c(1000, 10000),
    scale_censored = c(200, 500, 1000, 2000, 5000),
    scale_ph = c(500, 1000, 2000, 5000, 10000)
  ),
  out = Sys.getenv("TARVEMIX_BENCH_OUT", file.path(bench_dir, "results")),
  commit = tryCatch(suppressWarnings(system2("git", c("-C", shQuote(bench_dir), "rev-parse", "--short", "HEAD"),
                                             stdout = TRUE, stderr = FALSE))[1],
                    error = function(e) NA_character_)
)

started <- Sys.time()
say <- function(...) { cat(..., "\n", sep = ""); flush(stdout()) }
say("tarvemix benchmarks (", if (quick) "quick" else "full", " run, ", config$reps,
    " alternating runs per row)")
say("tarvemix ", if (has_package("tarvemix")) as.character(utils::packageVersion("tarvemix"))
    else "NOT INSTALLED", "; ", R.version.string)

rows <- run_cases(config, say, checkpoint = function(rows) {
  write_results(rows, NULL, config, as.numeric(difftime(Sys.time(), started, units = "secs")),
                function(...) NULL, partial = TRUE)
})
scaling <- if (5 %in% config$cases) run_scaling(config, rows, say) else NULL

elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
write_results(rows, scaling, config, elapsed, say)
