# How long a large lcph() fit takes to stop after SIGINT, by the time into the
# fit at which the signal is sent: each run starts a child Rscript that fits
# with the interrupt caught (tryCatch), sends it SIGINT `after` seconds into
# the fit, and times the gap from the signal to the handler's stamp. Prints
# the median, smallest and largest stop latency of the runs at each time, for
# every library given; the libraries alternate run by run, so that a ratio
# between them is measured under the same load.
#
# Reproduce (from the repository root, after `make install`):
#   Rscript --vanilla bench/interrupt_latency.R
#   TARVEMIX_BENCH_LIBS=/tmp/before-lib:$PWD/.rlib Rscript --vanilla bench/interrupt_latency.R
# Settings: TARVEMIX_BENCH_LIBS (libraries holding tarvemix, ':'-separated,
# default ./.rlib), TARVEMIX_BENCH_AFTER (seconds into the fit, ','-separated,
# default 1,2.5,3,3.5,4,6), TARVEMIX_BENCH_RUNS (runs per time and library,
# default 5), TARVEMIX_BENCH_N (rows, default 300000).
# The data: continuous inspection times (bench/simulate.R, sim_ph_interval),
# x1 ~ N(0, 1), x2 ~ Bernoulli; lcph(Surv(left, right, type = "interval2") ~
# x1 + x2). A run whose fit ends before the signal is counted apart.

env <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) v else default
}
libs <- strsplit(env("TARVEMIX_BENCH_LIBS", file.path(getwd(), ".rlib")), ":", fixed = TRUE)[[1]]
libs <- normalizePath(libs, mustWork = TRUE)
after <- as.numeric(strsplit(env("TARVEMIX_BENCH_AFTER", "1,2.5,3,3.5,4,6"), ",")[[1]])
runs <- as.integer(env("TARVEMIX_BENCH_RUNS", "5"))
n <- as.integer(env("TARVEMIX_BENCH_N", "300000"))

dir <- tempfile("interrupt-latency")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)
f <- function(name) file.path(dir, name)

# The data once, read by every child (simulating it there would take longer
# than the fit's first seconds).
source(file.path("bench", "simulate.R"))
saveRDS(sim_ph_interval(n, 800L), f("data.rds"))

child_script <- function(lib) {
  stamp <- function(name) {
    sprintf('cat(format(as.numeric(Sys.time()), digits = 17), file = "%s")', f(name))
  }
  c(sprintf('suppressMessages(library(tarvemix, lib.loc = "%s"))', lib),
    "suppressMessages(library(survival))",
    sprintf('d <- readRDS("%s")', f("data.rds")),
    sprintf('cat(Sys.getpid(), file = "%s")', f("pid")),
    stamp("started"),
    paste0("r <- tryCatch({ lcph(Surv(left, right, type = 'interval2') ~ x1 + x2, data = d); ",
           '"finished" }, interrupt = function(e) "interrupted")'),
    stamp("back"),
    sprintf('cat(r, file = "%s")', f("outcome")))
}

read_num <- function(name) as.numeric(readLines(f(name), warn = FALSE))
wait_for <- function(name, seconds) {
  deadline <- Sys.time() + seconds
  while (!file.exists(f(name)) || !length(readLines(f(name), warn = FALSE))) {
    if (Sys.time() > deadline) return(FALSE)
    Sys.sleep(0.005)
  }
  TRUE
}

# One run: the stop latency in seconds (NA when the fit finished first).
one_run <- function(lib, at) {
  unlink(f(c("pid", "started", "back", "outcome")))
  writeLines(child_script(lib), f("script.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", f("script.R")),
          stdout = f("log"), stderr = f("log"), wait = FALSE)
  if (!wait_for("started", 120)) stop("the child did not start:\n", paste(readLines(f("log")), collapse = "\n"))
  pid <- as.integer(readLines(f("pid"), warn = FALSE))
  Sys.sleep(max(0, read_num("started") + at - as.numeric(Sys.time())))
  sent <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for("outcome", 300)) {
    tools::pskill(pid, tools::SIGKILL)
    stop("the child did not stop within 300 s")
  }
  Sys.sleep(0.2)  # let the child exit before the next one starts
  if (readLines(f("outcome"), warn = FALSE) != "interrupted") return(NA_real_)
  read_num("back") - sent
}

cat(sprintf("n = %d, %d runs per time and library\n", n, runs))
lat <- array(NA_real_, c(length(libs), length(after), runs))
for (j in seq_along(after)) {
  for (r in seq_len(runs)) {
    for (i in seq_along(libs)) {
      lat[i, j, r] <- one_run(libs[i], after[j])
      cat(sprintf("after %.2f s, run %d, library %d: %s\n", after[j], r, i,
                  if (is.na(lat[i, j, r])) "finished first" else sprintf("%.3f s", lat[i, j, r])))
    }
  }
}
for (i in seq_along(libs)) {
  cat("\nlibrary", libs[i], "\n")
  cat(sprintf("%8s %10s %10s %10s %9s\n", "after s", "median s", "min s", "max s", "finished"))
  for (j in seq_along(after)) {
    x <- lat[i, j, ]
    y <- x[!is.na(x)]
    cat(sprintf("%8.2f %10.3f %10.3f %10.3f %9d\n", after[j],
                if (length(y)) stats::median(y) else NA, if (length(y)) min(y) else NA,
                if (length(y)) max(y) else NA, sum(is.na(x))))
  }
}
if (length(libs) == 2L) {
  cat("\nmedian latency, second library / first, by time:",
      sprintf("%.2f", apply(lat[2, , , drop = FALSE], 2, median, na.rm = TRUE) /
                apply(lat[1, , , drop = FALSE], 2, median, na.rm = TRUE)), "\n")
}
