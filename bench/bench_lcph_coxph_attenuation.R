# Are lcph's coefficients shifted against coxph's on exact, right-censored
# data, and against the true coefficients? Over `reps` replicates, each
# estimator is compared
#   - with the true beta = (0.5, -0.5): bias (also in units of coxph's
#     empirical sd), empirical sd, the sd ratio sd(coxph) / sd(method)
#     (above 1: more efficient than coxph) and the mean reported standard
#     error against the empirical sd;
#   - with coxph, replicate by replicate: the mean of
#     (|method| - |coxph|) / se(coxph), with its Monte Carlo standard error,
#     over all replicates and apart for those whose largest time is
#     right-censored and those whose largest time is an event.
#
# Data: n from 300 to 500 per replicate (or a fixed n), x1 ~ N(0, 1),
# x2 ~ Bernoulli(1/2), Weibull(1.5) baseline, exponential censoring
# (rate 0.35: about 28 % censored); times rounded to 1e-4. All data sets are
# drawn first, in order, from set.seed(2024), so the first k replicates of a
# longer run are those of a run with k replicates, whatever the methods.
#
# Methods (third argument, comma-separated; default all but the
# experiments):
#   cox             survival::coxph (partial likelihood)
#   newton          lcph(), Newton engine (the default)
#   reference       lcph(engine = "reference") (slow: about 2 s at n = 400,
#                   6 minutes at n = 3,000)
#   weibull         icenReg::ic_par(dist = "weibull"), PH: the correctly
#                   specified parametric full-likelihood MLE
#   sp              icenReg::ic_sp, PH (semi-parametric NPMLE of the
#                   grouped-time likelihood; no standard errors)
#   lastcens        experiment: lcph() (Newton) with the largest time, where it
#                   is an event, treated as right-censored at that time
#   lastcens_ref    the same with the reference engine
#   reference_finetop  experiment: the reference engine with the points of
#                   lcfit's finer lattice (resolution 800) in the coarse step
#                   below an exact largest time (bench/fine_top_grid.R), in
#                   the fits without and with covariates
#
# Every fit is guarded: a fit that stops with an error, or an lcph fit that
# ends without converging, is counted and listed, not allowed to end the run.
# Comparisons use the replicates where every method returned. Each lcph
# log-likelihood is checked against an independent evaluation
# (tests/testthat/helper-ph-loglik.R); lcph's must lie at or above the
# Weibull fit's (a Weibull of shape >= 1 is log-concave), evaluated by one
# function of this script on the same (density) scale.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla \
#     bench/bench_lcph_coxph_attenuation.R [reps [n [methods]]]
# n: a number, or 300:500 (the default) for n drawn per replicate.
# Environment: TARVEMIX_BENCH_WORKERS (parallel workers, default 4),
# TARVEMIX_BENCH_CSV (file for the per-replicate estimates),
# TARVEMIX_BENCH_SHAPE (the baseline's Weibull shape, default 1.5).
suppressMessages({
  library(tarvemix)
  library(survival)
  library(parallel)
})
source("tests/testthat/helper-ph-loglik.R")
source("bench/fine_top_grid.R")

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 100L
n_arg <- if (length(args) > 1L) args[2] else "300:500"
n_fixed <- if (n_arg == "300:500") NA_integer_ else as.integer(n_arg)
methods <- if (length(args) > 2L) strsplit(args[3], ",", fixed = TRUE)[[1L]] else
  c("cox", "newton", "reference", "weibull", "sp")
known <- c("cox", "newton", "reference", "weibull", "sp", "lastcens", "lastcens_ref",
           "reference_finetop")
if (!all(methods %in% known)) stop("unknown method: ", setdiff(methods, known)[1L])
methods <- union("cox", methods)
if (any(c("weibull", "sp") %in% methods)) suppressMessages(library(icenReg))
workers <- as.integer(Sys.getenv("TARVEMIX_BENCH_WORKERS", "4"))
beta <- c(x1 = 0.5, x2 = -0.5)
shape <- as.numeric(Sys.getenv("TARVEMIX_BENCH_SHAPE", "1.5"))

set.seed(2024)
data_sets <- lapply(seq_len(reps), function(r) {
  n <- sample(300:500, 1L)
  if (!is.na(n_fixed)) n <- n_fixed
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  t <- (rexp(n) / exp(beta[["x1"]] * x1 + beta[["x2"]] * x2))^(1 / shape)
  cens <- rexp(n, 0.35)
  data.frame(time = round(pmin(t, cens), 4) + 1e-4, status = as.integer(t <= cens),
             x1 = x1, x2 = x2)
})

# The Weibull PH log-likelihood of exact / right-censored data, icenReg's
# baseline being at the covariate means.
weibull_loglik <- function(cf, d) {
  shape <- exp(cf[["log_shape"]])
  scale <- exp(cf[["log_scale"]])
  lp <- (d$x1 - mean(d$x1)) * cf[["x1"]] + (d$x2 - mean(d$x2)) * cf[["x2"]]
  lsurv <- pweibull(d$time, shape, scale, lower.tail = FALSE, log.p = TRUE)
  ev <- d$status == 1L
  sum(exp(lp) * lsurv) + sum(lp[ev] + dweibull(d$time[ev], shape, scale, log = TRUE) -
                               lsurv[ev])
}

# The log-likelihood of an lcph fit's baseline and coefficients on the data d
# (which may differ from the data it was fitted to).
lcph_loglik_on <- function(fit, d) {
  ref_ph_loglik(fit$baseline$knots, fit$baseline$logdens, fit$baseline$tail$rate, d$time,
                ifelse(d$status == 1L, d$time, Inf), drop(cbind(d$x1, d$x2) %*% coef(fit)))
}

last_censored <- function(d) {
  top <- which(d$time == max(d$time))
  d$status[top] <- 0L
  d
}

fit_lcph <- function(d, engine, d_orig = d) {
  fit <- suppressWarnings(lcph(Surv(time, status) ~ x1 + x2, data = d, engine = engine))
  list(coef = coef(fit), se = sqrt(diag(vcov(fit))), converged = isTRUE(fit$converged),
       loglik = fit$loglik, loglik_own = lcph_loglik_on(fit, d),
       loglik_orig = lcph_loglik_on(fit, d_orig))
}

fit_one <- function(method, d) {
  switch(method,
    cox = {
      f <- coxph(Surv(time, status) ~ x1 + x2, data = d)
      list(coef = coef(f), se = sqrt(diag(vcov(f))), converged = TRUE)
    },
    newton = fit_lcph(d, "newton"),
    reference = fit_lcph(d, "reference"),
    lastcens = fit_lcph(last_censored(d), "newton", d),
    lastcens_ref = fit_lcph(last_censored(d), "reference", d),
    reference_finetop = with_fine_top(function() fit_lcph(d, "reference")),
    weibull = {
      icd <- data.frame(L = d$time, R = ifelse(d$status == 1L, d$time, Inf), x1 = d$x1,
                        x2 = d$x2)
      f <- ic_par(cbind(L, R) ~ x1 + x2, data = icd, model = "ph", dist = "weibull")
      cf <- f$coefficients
      list(coef = cf[c("x1", "x2")], se = sqrt(diag(vcov(f)))[c("x1", "x2")],
           converged = TRUE, loglik = weibull_loglik(cf, d), loglik_orig = weibull_loglik(cf, d),
           shape = exp(cf[["log_shape"]]))
    },
    sp = {
      icd <- data.frame(L = d$time, R = ifelse(d$status == 1L, d$time, Inf), x1 = d$x1,
                        x2 = d$x2)
      f <- ic_sp(cbind(L, R) ~ x1 + x2, data = icd, model = "ph", bs_samples = 0)
      list(coef = f$coefficients[c("x1", "x2")], se = c(NA_real_, NA_real_), converged = TRUE)
    })
}

run_replicate <- function(r) {
  d <- data_sets[[r]]
  out <- list()
  for (m in methods) {
    t0 <- proc.time()[["elapsed"]]
    res <- tryCatch(fit_one(m, d), error = function(e) list(error = conditionMessage(e)))
    res$seconds <- proc.time()[["elapsed"]] - t0
    out[[m]] <- res
  }
  list(n = nrow(d), censored = mean(d$status == 0L),
       event_last = d$status[which.max(d$time)] == 1L, fits = out)
}

t_start <- proc.time()[["elapsed"]]
results <- mclapply(seq_len(reps), run_replicate, mc.cores = workers, mc.preschedule = FALSE)
wall <- proc.time()[["elapsed"]] - t_start

get <- function(m, field, j = 1L) {
  vapply(results, function(x) {
    f <- x$fits[[m]]
    if (is.null(f[[field]])) NA_real_ else as.numeric(f[[field]][j])
  }, numeric(1))
}
failed <- function(m) vapply(results, function(x) !is.null(x$fits[[m]]$error), logical(1))
event_last <- vapply(results, `[[`, logical(1), "event_last")

cat(sprintf("Weibull shape %g, replicates %d, n %s, censored %.1f %% on average, largest time an event in %d\n",
            shape, reps, if (is.na(n_fixed)) "300..500" else n_fixed,
            100 * mean(vapply(results, `[[`, numeric(1), "censored")), sum(event_last)))
cat(sprintf("wall time %.0f s on %d workers\n\n", wall, workers))

usable <- rep(TRUE, reps)
for (m in methods) {
  bad <- failed(m)
  conv <- get(m, "converged") == 1
  nc <- !bad & !conv
  for (r in which(bad | nc)) {
    cat(sprintf("%s, replicate %d (n = %d, largest time %s): %s\n", m, r, results[[r]]$n,
                if (event_last[r]) "an event" else "censored",
                if (bad[r]) paste("error:", results[[r]]$fits[[m]]$error) else "not converged"))
  }
  usable <- usable & !bad & conv
}
cat(sprintf("replicates where every method returned a converged fit: %d of %d\n\n",
            sum(usable), reps))
rows <- usable

est <- function(m, j) get(m, "coef", j)[rows]
sd_cox <- c(sd(est("cox", 1L)), sd(est("cox", 2L)))

cat("Against the true coefficients (0.5, -0.5); bias in units of sd(coxph):\n\n")
cat("| method | coef | mean | bias | MC se | bias / sd(coxph) | sd | sd(coxph) / sd | mean se / sd | median s |\n")
cat("|---|---|---|---|---|---|---|---|---|---|\n")
for (m in methods) for (j in 1:2) {
  e <- est(m, j)
  b <- mean(e) - beta[[j]]
  se_rep <- get(m, "se", j)[rows]
  cat(sprintf("| %s | x%d | %.4f | %+.4f | %.4f | %+.3f | %.4f | %.3f | %s | %.3f |\n", m, j,
              mean(e), b, sd(e) / sqrt(length(e)), b / sd_cox[j], sd(e), sd_cox[j] / sd(e),
              if (all(is.na(se_rep))) "-" else sprintf("%.3f", mean(se_rep) / sd(e)),
              median(get(m, "seconds")[rows])))
}

cat("\nAgainst coxph: mean of (|method| - |coxph|) / se(coxph) (MC se), and the same",
    "for (method - true) / se(coxph) signed towards the true sign (bias away from 0):\n\n")
cat("| method | coef | all | largest time censored | largest time an event | bias away from 0 / se(coxph) |\n")
cat("|---|---|---|---|---|---|\n")
se_cox <- function(j) get("cox", "se", j)
for (m in methods) for (j in 1:2) {
  shift <- (abs(get(m, "coef", j)) - abs(get("cox", "coef", j))) / se_cox(j)
  away <- sign(beta[[j]]) * (get(m, "coef", j) - beta[[j]]) / se_cox(j)
  fmt <- function(v, keep) {
    v <- v[keep]
    sprintf("%+.4f (%.4f, %d)", mean(v), sd(v) / sqrt(length(v)), length(v))
  }
  cat(sprintf("| %s | x%d | %s | %s | %s | %s |\n", m, j, fmt(shift, rows),
              fmt(shift, rows & !event_last), fmt(shift, rows & event_last), fmt(away, rows)))
}

lc <- intersect(methods, c("newton", "reference", "reference_finetop", "lastcens",
                          "lastcens_ref"))
if (length(lc)) {
  cat("\nLog-likelihood checks (usable replicates):\n\n")
  cat("| method | max abs(reported - independent) | min (lcph - weibull), Weibull fits of shape >= 1 (count) | mean (fit on the data) - (newton), data as observed |\n")
  cat("|---|---|---|---|\n")
  for (m in lc) {
    own <- abs(get(m, "loglik") - get(m, "loglik_own"))[rows]
    # Only a Weibull of shape >= 1 is log-concave.
    vs_w <- if ("weibull" %in% methods) {
      in_family <- rows & get("weibull", "shape") >= 1
      if (any(in_family)) {
        sprintf("%.3g (%d)", min((get(m, "loglik_orig") - get("weibull", "loglik"))[in_family]),
                sum(in_family))
      } else "-"
    } else "-"
    vs_n <- if ("newton" %in% methods) {
      dd <- (get(m, "loglik_orig") - get("newton", "loglik"))[rows]
      sprintf("%+.4g (event last %+.4g)", mean(dd), mean(dd[event_last[rows]]))
    } else "-"
    cat(sprintf("| %s | %.3g | %s | %s |\n", m, max(own), vs_w, vs_n))
  }
}

csv <- Sys.getenv("TARVEMIX_BENCH_CSV", "")
if (nzchar(csv)) {
  tab <- data.frame(replicate = seq_len(reps), n = vapply(results, `[[`, numeric(1), "n"),
                    event_last = event_last, usable = usable)
  for (m in methods) {
    tab[[paste0(m, "_x1")]] <- get(m, "coef", 1L)
    tab[[paste0(m, "_x2")]] <- get(m, "coef", 2L)
    tab[[paste0(m, "_se1")]] <- get(m, "se", 1L)
    tab[[paste0(m, "_se2")]] <- get(m, "se", 2L)
    tab[[paste0(m, "_loglik")]] <- get(m, "loglik_orig")
  }
  utils::write.csv(tab, csv, row.names = FALSE)
  cat("\nper-replicate estimates written to", csv, "\n")
}
cat("\nReproduce: R_LIBS=$PWD/.rlib:/work/peers-lib Rscript --vanilla",
    "bench/bench_lcph_coxph_attenuation.R", reps, n_arg, paste(methods, collapse = ","), "\n")
