# The time of lcboot(B = 200) sequentially and on parallel workers, all
# measured in one run for each sample size (the machine is shared: compare
# the ratios, not the times of different runs):
#
#   sequential   plan(sequential)
#   cold         plan(multisession, workers = 4) started inside the timing:
#                starting the R processes, loading tarvemix in each, sending
#                the work, the refits, collecting the results
#   started      the same lcboot() call alone, plan() not counted (the
#                workers are running but have not loaded tarvemix)
#   warm         a second lcboot() on the same workers (tarvemix loaded)
#   progress     as warm, inside progressr::with_progress() with a text
#                progress bar (written to the null device)
#   multicore    plan(multicore, workers = 4): forks of this session
#
# The replicates must be identical in every run (same seed).
# Shared settings and data: bench/bootstrap_setup.R (TARVEMIX_BOOT_N here
# defaults to 500,2000).
#
# Run from the repository root after `make install`:
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bootstrap_speed.R
source(file.path("bench", "bootstrap_setup.R"))
settings <- boot_settings(c(500, 2000))
workers <- settings$workers

with_bar <- function(expr) {
  progressr::with_progress(expr, enable = TRUE, handlers = progressr::handler_txtprogressbar(
    file = file(nullfile(), open = "w")))
}

# Where the fixed costs go (printed after the timings): the size of what
# could travel to the workers, the time a fresh R process takes to load
# tarvemix, and the cost of one future on warm workers (a trivial function
# with lcboot's globals, 200 futures against one per worker).
overheads <- function(problem) {
  fit <- problem$fit
  task <- tarvemix:::bootstrap_task(fit, problem$times, problem$newdata, globalenv())
  kb <- function(x) length(serialize(x, NULL)) / 1024
  cat(sprintf(paste("serialized KB at n = %d: fit %.1f, its model frame %.1f, data %.1f,",
                    "the task sent to the workers %.1f (its data %.1f)\n"),
              problem$n, kb(fit), kb(fit$model), kb(get("d", environment(fit$terms))),
              kb(task), kb(task$resample$data)))
  rscript <- file.path(R.home("bin"), "Rscript")
  load_s <- system2(rscript, c("--vanilla", "-e", shQuote(paste(
    "cat(system.time(loadNamespace('tarvemix'))[['elapsed']])"))), stdout = TRUE)
  cat(sprintf("loadNamespace('tarvemix') in a fresh R process: %s s\n", load_s))
  plan(multisession, workers = workers)
  on.exit(plan(sequential))
  fun <- function(b, task, progress) c(b, 0)
  environment(fun) <- globalenv()
  futures <- function(k) {
    t0 <- proc.time()[["elapsed"]]
    future.apply::future_lapply(seq_len(200), fun, task = task, progress = function() NULL,
                                future.seed = TRUE, future.chunk.size = 200 / k)
    proc.time()[["elapsed"]] - t0
  }
  futures(workers)
  few <- futures(workers)
  many <- futures(200)
  cat(sprintf(paste("a future on %d warm workers (trivial refits, lcboot's globals): %.1f ms",
                    "(%d futures %.2f s, 200 futures %.2f s)\n"),
              workers, 1000 * (many - few) / (200 - workers), workers, few, many))
}

rows <- list()
for (n in settings$n) {
  problem <- boot_problem(n, settings)
  plan(sequential)
  seq_run <- boot_run(problem, settings)

  t0 <- proc.time()[["elapsed"]]
  plan(multisession, workers = workers)
  plan_seconds <- proc.time()[["elapsed"]] - t0
  started <- boot_run(problem, settings)
  warm <- boot_run(problem, settings)
  with_progress_bar <- boot_run(problem, settings, with_bar)
  plan(sequential)
  plan(multicore, workers = workers)
  forked <- boot_run(problem, settings)
  plan(sequential)

  runs <- list(sequential = seq_run, cold = started, started = started, warm = warm,
               progress = with_progress_bar, multicore = forked)
  secs <- vapply(runs, function(r) r$seconds, numeric(1))
  secs[["cold"]] <- secs[["cold"]] + plan_seconds
  sec <- seq_run$bt$seconds
  cat(sprintf("\nn = %d, B = %d, engine %s, %d failed refits; load average %s\n", n,
              settings$B, settings$engine, seq_run$bt$failed,
              paste(readLines("/proc/loadavg", warn = FALSE), collapse = " ")))
  cat(sprintf("refit times (sequential run): median %.3f s, largest %.2f s, sum %.1f s\n",
              stats::median(sec), max(sec), sum(sec)))
  cat(sprintf("plan(multisession, workers = %d) took %.2f s\n", workers, plan_seconds))
  summed <- vapply(runs, function(r) sum(r$bt$seconds), numeric(1))
  # Beyond the refits' own time, shared out evenly: what the plan costs (on
  # a loaded machine the refits on the workers take longer than in the
  # sequential run; that shows in `refits summed`, not here).
  beyond <- secs - summed / c(1, rep(workers, length(runs) - 1L))
  tab <- data.frame(
    run = names(runs), seconds = round(secs, 2), ratio = round(secs / secs[["sequential"]], 3),
    `refits summed` = round(summed, 1), `beyond refits / workers` = round(beyond, 2),
    identical = vapply(runs, function(r) identical(r$bt$replicates,
                                                   seq_run$bt$replicates), logical(1)),
    check.names = FALSE, row.names = NULL)
  print(tab, row.names = FALSE)
  cat(sprintf("ideal ratio on %d workers: %.3f (1 / workers, or the largest refit's share)\n",
              workers, max(1 / workers, max(sec) / sum(sec))))
  rows[[length(rows) + 1L]] <- cbind(n = n, tab)
}
cat("\n| n | run | seconds | ratio | refits summed s | beyond refits / workers s | identical |\n",
    "|---|---|---|---|---|---|---|\n", sep = "")
for (r in rows) {
  cat(sprintf("| %d | %s | %.2f | %.3f | %.1f | %.2f | %s |\n", r$n, r$run, r$seconds, r$ratio,
              r[["refits summed"]], r[["beyond refits / workers"]], r$identical), sep = "")
}
# After the timings, so that no earlier plan() warms the cold run; skipped
# for builds of tarvemix before bootstrap_task().
if (exists("bootstrap_task", asNamespace("tarvemix"))) {
  cat("\n")
  overheads(boot_problem(settings$n[1L], settings))
}
boot_reproduce("bootstrap_speed.R", settings)
