# Benchmarks of the Newton engine of lcfit() and lcph() against the peers and
# against the reference engine: log-likelihood at the maximum, speed, cost
# against n, and the coverage of the Wald intervals.
#
# Every log-likelihood printed here comes from bench/loglik.R, which shares
# no code with the package: it scores our fits and the peers' alike from the
# fitted knots and log-density values.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_newton.R
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bench_newton.R table exact
# Parts: table exact censored ph coxph slope coverage (default: all). The
# figures go to the console and to bench/results/newton-<part>.md.
# Settings: TARVEMIX_BENCH_REPS (timed runs, default 3),
# TARVEMIX_BENCH_COVERAGE_REPS (default 200), TARVEMIX_BENCH_SLOPE_SEEDS (data
# sets per size in the slope part, default 3), TARVEMIX_BENCH_BOOT (ic_sp
# bootstrap samples, default 100), TARVEMIX_BENCH_PH_REFERENCE_MAX (largest n
# at which the ph part also fits the reference engine, default 100000),
# TARVEMIX_BENCH_TABLE_MAX_N (largest data set of the table part, default all:
# logcon to convergence on its n = 5,000 set takes over half an hour).

suppressPackageStartupMessages({
  library(tarvemix)
  library(survival)
})
for (f in c("simulate.R", "loglik.R", "timing.R", "peers.R")) source(file.path("bench", f))
# "ours" is the Newton engine whatever the installed default.
options(tarvemix.engine = "newton")

env_int <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) as.integer(v) else default
}
reps <- env_int("TARVEMIX_BENCH_REPS", 3L)
boot <- env_int("TARVEMIX_BENCH_BOOT", 100L)
coverage_reps <- env_int("TARVEMIX_BENCH_COVERAGE_REPS", 200L)
slope_seeds <- env_int("TARVEMIX_BENCH_SLOPE_SEEDS", 3L)
ph_reference_max <- env_int("TARVEMIX_BENCH_PH_REFERENCE_MAX", 100000L)
table_max_n <- env_int("TARVEMIX_BENCH_TABLE_MAX_N", .Machine$integer.max)
parts <- commandArgs(trailingOnly = TRUE)
all_parts <- c("table", "exact", "censored", "ph", "coxph", "slope", "coverage")
if (!length(parts)) parts <- all_parts
stopifnot(all(parts %in% all_parts))
dir.create(file.path("bench", "results"), showWarnings = FALSE)

say <- function(...) { cat(..., "\n", sep = ""); flush(stdout()) }
fmt <- function(x, d = 4) ifelse(is.na(x), "NA", formatC(x, digits = d, format = "g"))
write_md <- function(part, df, notes = character(), quiet = FALSE) {
  head <- paste0("| ", paste(names(df), collapse = " | "), " |")
  rule <- paste0("|", paste(rep("---", ncol(df)), collapse = "|"), "|")
  body <- apply(df, 1L, function(r) paste0("| ", paste(r, collapse = " | "), " |"))
  lines <- c(head, rule, body, "", notes)
  writeLines(lines, file.path("bench", "results", paste0("newton-", part, ".md")))
  if (!quiet) say(paste(lines, collapse = "\n"))
}
timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- withCallingHandlers(quietly(expr), warning = function(w) {
    say("  warning: ", conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, seconds = proc.time()[["elapsed"]] - t0)
}
median_time <- function(f, k = reps) {
  t <- time_alternating(list(f = f), k)$f
  if (!is.null(t$error)) stop(t$error)
  list(value = t$result, seconds = t$median)
}

score <- function(obs, dist) {
  ic_loglik(obs[, 1], obs[, 2], dist$cdf, dist$density, dist$surv)
}

# Proportional-hazards log-likelihood of interval-censored rows from the
# baseline's survival function: log(S0(l)^nu - S0(r)^nu).
ph_score <- function(left, right, x, beta, dist) {
  nu <- exp(drop(x %*% beta))
  s_l <- ifelse(left <= 0, 1, dist$surv(pmax(left, 0)) / dist$mass)
  s_r <- ifelse(is.infinite(right), 0, dist$surv(pmin(right, 1e300)) / dist$mass)
  sum(log(s_l^nu - s_r^nu))
}

# logcon run to convergence takes many minutes on the larger sets; its fits
# (and their times) are kept in bench/results/cache so that a rerun on a
# newer tree refits only tarvemix. The key holds the data's size and sums.
logcon_cached <- function(name, obs) {
  dir <- file.path("bench", "results", "cache")
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  fin <- obs[is.finite(obs)]
  key <- sprintf("%s-%d-%.10g", gsub("[^A-Za-z0-9]+", "_", name), nrow(obs), sum(fin))
  file <- file.path(dir, paste0("logcon-", key, ".rds"))
  if (file.exists(file)) return(readRDS(file))
  res <- timed(logconcens::logcon(obs, control = logconcens::lc.control(maxiter = 1000)))
  saveRDS(res, file)
  res
}

## ---- table: lcfit against logconcens::logcon run to convergence --------------
part_table <- function() {
  sets <- list()
  for (ct in levels(veteran$celltype)) {
    v <- veteran[veteran$celltype == ct, ]
    sets[[paste("veteran", ct)]] <- cbind(v$time, ifelse(v$status == 1, v$time, Inf))
  }
  data("bfeed", package = "KMsurv", envir = environment())
  for (r in 1:3) {
    b <- bfeed[bfeed$race == r, ]
    sets[[paste("bfeed race", r)]] <-
      cbind(b$duration, ifelse(b$delta == 1, b$duration, Inf))
  }
  for (s in 1:5) {
    set.seed(100 + s)
    t <- rweibull(300, 1.5, 2)
    left <- floor(t * 10) / 10
    sets[[paste("rounded 0.1, n = 300, seed", s)]] <- cbind(left, left + 0.1)
  }
  for (s in 1:5) {
    sets[[paste("20% exact, n = 300, seed", s)]] <- sim_censored(300, 200 + s, exact = 0.2)
  }
  sets[["continuous, n = 5,000"]] <- sim_censored(5000, 301, exact = 0)
  sets <- sets[vapply(sets, nrow, 0L) <= table_max_n]
  rows <- list()
  for (name in names(sets)) {
    obs <- unname(sets[[name]])
    y <- as_surv(obs[, 1], obs[, 2])
    ours <- timed(lcfit(y))
    ref <- timed(lcfit(y, engine = "reference"))
    peer <- logcon_cached(name, obs)
    ll_ours <- score(obs, dist_ours(ours$value))
    ll_peer <- score(obs, dist_logcon(peer$value))
    ll_ref <- score(obs, dist_ours(ref$value))
    rows[[name]] <- data.frame(
      data = name, n = nrow(obs), ours = fmt(ll_ours, 9), logcon = fmt(ll_peer, 9),
      `ours - logcon` = fmt(ll_ours - ll_peer, 3), `reference - logcon` = fmt(ll_ref - ll_peer, 3),
      `ours reported - scored` = fmt(ours$value$loglik - ll_ours, 2),
      converged = ours$value$converged, iterations = ours$value$iterations,
      `logcon status` = peer$value$status, `ours s` = fmt(ours$seconds, 3),
      `logcon s` = fmt(peer$seconds, 3), check.names = FALSE)
    say(name, ": ours - logcon = ", fmt(ll_ours - ll_peer, 3), " (logcon ",
        fmt(peer$seconds, 3), " s)")
    write_md("table", do.call(rbind, rows), "(partial: rows so far)", quiet = TRUE)
  }
  df <- do.call(rbind, rows)
  write_md("table", df, c(
    "Log-likelihoods scored by bench/loglik.R; logcon run with lc.control(maxiter = 1000);",
    "`logcon status` 0 is its normal end. logcon's fits and times are cached in",
    "bench/results/cache (delete it to refit them)."))
}

## ---- exact: lcfit against logcondens ------------------------------------------
part_exact <- function() {
  rows <- list()
  for (n in c(1000L, 10000L, 100000L)) {
    x <- sim_exact(n, 11 + n)
    obs <- cbind(x, x)
    ours <- median_time(function() lcfit(x))
    peer <- median_time(function() logcondens::logConDens(x, smoothed = FALSE))
    ll_ours <- score(obs, dist_ours(ours$value))
    ll_peer <- score(obs, dist_logcondens(peer$value))
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, ours = fmt(ll_ours, 10), logcondens = fmt(ll_peer, 10),
      `relative difference` = fmt((ll_ours - ll_peer) / abs(ll_peer), 2),
      converged = ours$value$converged, `ours s` = fmt(ours$seconds, 3),
      `logcondens s` = fmt(peer$seconds, 3),
      `speed-up` = fmt(peer$seconds / ours$seconds, 3), check.names = FALSE)
    say("exact n = ", n, " done")
  }
  write_md("exact", do.call(rbind, rows),
           paste0("Median of ", reps, " alternating runs; standard normal samples."))
}

## ---- censored: lcfit against logconcens, speed --------------------------------
part_censored <- function() {
  rows <- list()
  for (n in c(2000L, 5000L)) {
    obs <- sim_censored(n, 400 + n, exact = 0)
    y <- as_surv(obs[, 1], obs[, 2])
    ours <- median_time(function() lcfit(y))
    peer <- timed(logconcens::logcon(obs))
    ll_ours <- score(obs, dist_ours(ours$value))
    ll_peer <- score(obs, dist_logcon(peer$value))
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, `ours - logcon` = fmt(ll_ours - ll_peer, 3), converged = ours$value$converged,
      `logcon status` = peer$value$status,
      `ours s` = fmt(ours$seconds, 3), `logcon s` = fmt(peer$seconds, 3),
      `speed-up` = fmt(peer$seconds / ours$seconds, 3), check.names = FALSE)
    say("censored n = ", n, " done")
  }
  write_md("censored", do.call(rbind, rows), c(
    "Continuous inspection times (Weibull events, 4 exponential visits), no exact times.",
    paste0("Ours: median of ", reps, " runs; logcon: one run with its default control ",
           "(maxiter = 49; the table part runs it to convergence).")))
}

## ---- ph: lcph against icenReg on continuous inspection data -------------------
part_ph <- function() {
  rows <- list()
  for (n in c(2000L, 5000L)) {
    d <- sim_ph_interval(n, 500 + n)
    x <- cbind(d$x1, d$x2)
    ours <- median_time(function() fit_lcph_interval(d))
    sp <- median_time(function() fit_ic_sp(d))
    spb <- timed(fit_ic_sp(d, bs_samples = boot))
    par <- median_time(function() fit_ic_par(d))
    say("  ours ", fmt(ours$seconds), " s, ic_sp ", fmt(sp$seconds), " s, with ", boot,
        " bootstrap samples ", fmt(spb$seconds), " s, ic_par ", fmt(par$seconds), " s")
    ll <- function(fit) ph_score(d$left, d$right, x, coef(fit), dist_ours(fit))
    ll_ours <- ll(ours$value)
    ref <- list(value = NULL, seconds = NA_real_)
    ll_ref <- NA_real_
    if (n <= ph_reference_max) {
      ref <- timed(lcph(ph_formula_interval(), data = d, engine = "reference"))
      ll_ref <- ll(ref$value)
    }
    rows[[length(rows) + 1L]] <- data.frame(
      n = n, `ours s (with SE)` = fmt(ours$seconds, 3), `ic_sp s` = fmt(sp$seconds, 3),
      `ours / ic_sp` = fmt(ours$seconds / sp$seconds, 3),
      `ic_sp boot s` = fmt(spb$seconds, 3),
      `ic_sp boot / ours` = fmt(spb$seconds / ours$seconds, 3),
      `ours loglik` = fmt(ll_ours, 9),
      `ours - reference` = fmt(ll_ours - ll_ref, 3),
      `ours - ic_par(weibull)` = fmt(ll_ours - par$value$llk, 3),
      `ours - ic_sp` = fmt(ll_ours - sp$value$llk, 3),
      `reference s` = fmt(ref$seconds, 3), converged = ours$value$converged,
      check.names = FALSE)
    say("ph n = ", n, " done")
  }
  write_md("ph", do.call(rbind, rows), c(
    paste0("Continuous inspection times, two covariates; ic_sp with ", boot,
           " bootstrap samples timed once; others median of ", reps, " runs."),
    "Our log-likelihoods scored by the evaluator; icenReg's as it reports them (llk)."))
}

## ---- coxph: exact and right-censored data, n = 10,000 -------------------------
part_coxph <- function() {
  rows <- list()
  for (r in 1:5) {
    d <- sim_ph_exact(10000L, 600 + r)
    # a third of the times right-censored at a uniform time
    set.seed(700 + r)
    cens <- runif(nrow(d), 0, 2.5)
    d$status <- as.integer(d$time <= cens)
    d$time <- pmin(d$time, cens)
    ours <- median_time(function() fit_lcph_exact(d))
    cox <- median_time(function() fit_coxph(d))
    diff <- (coef(ours$value) - coef(cox$value)) / sqrt(diag(vcov(cox$value)))
    rows[[r]] <- data.frame(
      replicate = r, censored = fmt(mean(d$status == 0), 2),
      `ours s` = fmt(ours$seconds, 3), `coxph s` = fmt(cox$seconds, 3),
      `ours / coxph` = fmt(ours$seconds / cox$seconds, 3),
      `x1 diff / coxph se` = fmt(diff[["x1"]], 3), `x2 diff / coxph se` = fmt(diff[["x2"]], 3),
      converged = ours$value$converged, check.names = FALSE)
    say("coxph replicate ", r, " done")
  }
  df <- do.call(rbind, rows)
  mean_abs <- mean(abs(c(as.numeric(df[["x1 diff / coxph se"]]),
                         as.numeric(df[["x2 diff / coxph se"]]))))
  write_md("coxph", df, paste0("Mean |coefficient difference| in coxph standard errors: ",
                               fmt(mean_abs, 3), "."))
}

## ---- slope: cost against n ---------------------------------------------------
# The cost of one fit varies from data set to data set (the number of
# likelihood passes does), so each size is fitted on `slope_seeds` data
# sets; the slope is taken over all (n, time) pairs, and per seed as well.
# Seed 1 is the data set of the single-seed runs before.
part_slope <- function() {
  sizes <- c(500L, 1000L, 2000L, 5000L, 10000L, 20000L)
  cells <- expand.grid(seed = seq_len(slope_seeds), n = sizes)
  cells$lcfit <- cells$lcph <- NA_real_
  for (i in seq_len(nrow(cells))) {
    n <- cells$n[i]
    s <- cells$seed[i] - 1L
    obs <- sim_censored(n, 800 + n + 7919L * s, exact = 0)
    y <- as_surv(obs[, 1], obs[, 2])
    cells$lcfit[i] <- median_time(function() lcfit(y))$seconds
    d <- sim_ph_interval(n, 900 + n + 7919L * s)
    cells$lcph[i] <- median_time(function() fit_lcph_interval(d))$seconds
    say("slope n = ", n, " seed ", s + 1L, ": lcfit ", fmt(cells$lcfit[i]), " s, lcph ",
        fmt(cells$lcph[i]), " s")
  }
  pooled <- function(col) loglog_slope(cells$n, cells[[col]])
  per_seed <- function(col) vapply(seq_len(slope_seeds), function(s) {
    k <- cells$seed == s
    loglog_slope(cells$n[k], cells[[col]][k])[["slope"]]
  }, 0)
  su <- pooled("lcfit")
  sp <- pooled("lcph")
  wide <- data.frame(n = sizes)
  for (s in seq_len(slope_seeds)) {
    k <- cells$seed == s
    wide[[paste0("lcfit s, seed ", s)]] <- fmt(cells$lcfit[k], 3)
    wide[[paste0("lcph s, seed ", s)]] <- fmt(cells$lcph[k], 3)
  }
  write_md("slope", wide, c(
    paste0("log-log slope of time on n over all ", nrow(cells), " fits: lcfit ",
           fmt(su[["slope"]], 3), " (se ", fmt(su[["se"]], 2), "), lcph ",
           fmt(sp[["slope"]], 3), " (se ", fmt(sp[["se"]], 2), ")."),
    paste0("Per seed: lcfit ", paste(fmt(per_seed("lcfit"), 3), collapse = ", "),
           "; lcph ", paste(fmt(per_seed("lcph"), 3), collapse = ", "), "."),
    paste0("Continuous inspection times; lcph with two covariates and standard errors; ",
           "median of ", reps, " runs per fit.")))
}

## ---- coverage: Wald intervals at n = 300 --------------------------------------
part_coverage <- function() {
  est <- se <- matrix(NA_real_, coverage_reps, 2L, dimnames = list(NULL, names(ph_beta)))
  conv <- logical(coverage_reps)
  for (r in seq_len(coverage_reps)) {
    d <- sim_ph_interval(300L, 1000 + r)
    fit <- suppressWarnings(fit_lcph_interval(d))
    est[r, ] <- coef(fit)[names(ph_beta)]
    se[r, ] <- sqrt(diag(vcov(fit)))[names(ph_beta)]
    conv[r] <- isTRUE(fit$converged)
  }
  z <- qnorm(0.975)
  covered <- abs(est - rep(ph_beta, each = coverage_reps)) <= z * se
  write_md("coverage", data.frame(
    coefficient = names(ph_beta), true = ph_beta,
    coverage = fmt(colMeans(covered, na.rm = TRUE), 3),
    `mean estimate` = fmt(colMeans(est), 3), `sd estimate` = fmt(apply(est, 2, sd), 3),
    `mean se` = fmt(colMeans(se, na.rm = TRUE), 3), check.names = FALSE),
    paste0(coverage_reps, " replicates of n = 300 continuous inspection data; ",
           sum(is.na(covered[, 1])), " without standard errors; ", sum(conv),
           " converged."))
}

for (p in parts) {
  say("== ", p)
  t0 <- proc.time()[["elapsed"]]
  get(paste0("part_", p))()
  say("(", p, ": ", fmt(proc.time()[["elapsed"]] - t0, 3), " s)")
}
say("tarvemix at ", tryCatch(system("git rev-parse --short HEAD", intern = TRUE),
                             error = function(e) "unknown commit"))
say("command: R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla bench/bench_newton.R ",
    paste(parts, collapse = " "))
