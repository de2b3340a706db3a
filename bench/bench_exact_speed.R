# lcph on exact / right-censored data (the data of bench_newton.R's coxph
# part: sim_ph_exact(10000, 600 + r) with about 40 % of the times
# right-censored at a uniform time, r = 1..5) for two installed builds of
# tarvemix, before and after a change, each in its own R process, the
# processes alternating; coxph is timed beside lcph in every process, so
# that each build has its own ratio to coxph from the same minutes of a
# shared machine. Prints, per data set and round, the median times, the
# ratio to coxph and each build's log-likelihood, baseline-only
# log-likelihood, iterations and coefficients (the two builds should reach
# the same maximum), then the medians over the rounds.
#
#   TARVEMIX_BEFORE_LIB=<library with the old build> TARVEMIX_AFTER_LIB=$PWD/.rlib \
#     R_LIBS=/work/peers-lib Rscript --vanilla bench/bench_exact_speed.R
# Settings: TARVEMIX_BENCH_REPS (timed fits per data set and process,
# default 3), TARVEMIX_BENCH_ROUNDS (processes per build, default 2),
# TARVEMIX_BENCH_N (observations, default 10000).

env_int <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(v) else default
}
reps <- env_int("TARVEMIX_BENCH_REPS", 3L)
rounds <- env_int("TARVEMIX_BENCH_ROUNDS", 2L)
n <- env_int("TARVEMIX_BENCH_N", 10000L)

args <- commandArgs(trailingOnly = TRUE)
if (length(args) && args[1L] == "--worker") {
  # One build's fits: a line per data set.
  suppressPackageStartupMessages({
    library(tarvemix)
    library(survival)
  })
  for (f in c("simulate.R", "peers.R")) source(file.path("bench", f))
  options(tarvemix.engine = "newton")
  for (r in 1:5) {
    d <- sim_ph_exact(n, 600 + r)
    set.seed(700 + r)
    cens <- runif(nrow(d), 0, 2.5)
    d$status <- as.integer(d$time <= cens)
    d$time <- pmin(d$time, cens)
    ours <- cox <- numeric(reps)
    for (i in seq_len(reps)) {
      ours[i] <- system.time(fit <- fit_lcph_exact(d))[["elapsed"]]
      cox[i] <- system.time(fit_coxph(d))[["elapsed"]]
    }
    cat(sprintf("ROW %d %.4f %.5f %.10f %.10f %d %s %.9f %.9f\n", r, median(ours), median(cox),
                fit$loglik, fit$loglik_null, fit$iterations, fit$converged,
                coef(fit)[[1L]], coef(fit)[[2L]]))
  }
  quit(save = "no")
}

libs <- c(before = Sys.getenv("TARVEMIX_BEFORE_LIB"), after = Sys.getenv("TARVEMIX_AFTER_LIB"))
if (!all(nzchar(libs))) stop("set TARVEMIX_BEFORE_LIB and TARVEMIX_AFTER_LIB")
peers <- Sys.getenv("R_LIBS")
script <- file.path("bench", "bench_exact_speed.R")
rows <- list()
for (round in seq_len(rounds)) {
  for (build in names(libs)) {
    lib <- paste(c(libs[[build]], if (nzchar(peers)) peers), collapse = ":")
    out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script, "--worker"),
                   stdout = TRUE, env = paste0("R_LIBS=", lib))
    out <- grep("^ROW ", out, value = TRUE)
    if (length(out) != 5L) stop("the ", build, " build's process printed ", length(out), " rows")
    v <- read.table(text = sub("^ROW ", "", out),
                    col.names = c("set", "lcph_s", "coxph_s", "loglik", "loglik_null",
                                  "iterations", "converged", "beta1", "beta2"))
    rows[[length(rows) + 1L]] <- cbind(build = build, round = round, v)
    cat(sprintf("round %d, %s: lcph %s s\n", round, build,
                paste(format(v$lcph_s, digits = 3), collapse = ", ")))
  }
}
tab <- do.call(rbind, rows)
tab$ratio <- tab$lcph_s / tab$coxph_s
options(width = 200)
print(tab, digits = 10, row.names = FALSE)
med <- aggregate(cbind(lcph_s, coxph_s, ratio) ~ build + set, data = tab, FUN = median)
wide <- reshape(med, idvar = "set", timevar = "build", direction = "wide")
wide$after_over_before <- wide$lcph_s.after / wide$lcph_s.before
cat("\nMedians over the rounds:\n")
print(wide, digits = 3, row.names = FALSE)
same <- function(col) {
  b <- tab[tab$build == "before", col]
  a <- tab[tab$build == "after", col]
  max(abs(a - b))
}
cat(sprintf(paste0("\nlargest |after - before|: loglik %.2g, loglik_null %.2g, coefficients %.2g; ",
                   "converged: before %d of %d, after %d of %d\n"),
            same("loglik"), same("loglik_null"), max(same("beta1"), same("beta2")),
            sum(tab$converged[tab$build == "before"]), sum(tab$build == "before"),
            sum(tab$converged[tab$build == "after"]), sum(tab$build == "after")))
cat("command: TARVEMIX_BEFORE_LIB=", libs[["before"]], " TARVEMIX_AFTER_LIB=", libs[["after"]],
    " R_LIBS=", peers, " Rscript --vanilla ", script, "\n", sep = "")
